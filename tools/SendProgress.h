// The progress line of a quorvane-send run on a terminal: one line on standard error, written
// over in place and erased at the end, so that a long batch or a large body shows that it moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TProgressLine {
  public:
    // Off: every call does nothing.
    explicit TProgressLine(bool on) : on_(on) {}
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    bool On() const { return on_; }
    void Show(const std::string& text);
    // Erases the line, before other output and at the end.
    void Clear();

  private:
    const bool on_;
    bool shown_ = false;
};

// "3/10 texts, 1 failed"; "3 texts, 1 failed" while the total is not known yet.
std::string TextsProgressText(size_t done, std::optional<size_t> total, size_t failed);
// "12.5 of 64.0 MiB sent"
std::string BytesProgressText(uint64_t sent, uint64_t toSend);
