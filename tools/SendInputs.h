// The texts of one quorvane-send run: its inputs in the order given, each a text of its own or,
// with --lines, one text per line, read one input at a time as their texts are asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SendControl.h"

enum class TInputKind { StandardInput, Text, File };

struct TInput {
    TInputKind Kind = TInputKind::StandardInput;
    std::string Value;  // the text (UTF-8) or the file name
};

struct TRunText {
    std::string Name;  // "PATH", "-" or "text#N"; ":LINE" added for a line
    std::u16string Text = {};
    // The error box text of an input that could not be read; nothing is sent for it.
    std::optional<std::string> Failure = {};
};

// An input is read only once the texts before it are used up, so that a batch of large files
// holds one of them at a time and its first text goes out before its last file is read. One
// caller at a time.
class TRunTexts {
  public:
    // Hears, on the thread that calls Next, which text the worker of `control` takes: its name,
    // and whether the run has several texts (by then that is known).
    using TTaken =
        std::function<void(TSendControl& control, const std::string& name, bool severalTexts)>;

    TRunTexts(std::vector<TInput> inputs, bool eachLine, TTaken taken = {});

    // The next text, or none once every input is used up. A file that cannot be read or decoded
    // becomes one text that carries the failure, so that the run reports it in its place.
    // Reading standard input waits for the end of it, or for a cancel of `control`, which
    // raises EAbort.
    std::optional<TRunText> Next(TSendControl& control);

    // How many texts the inputs give in all: known from the start when each input is one text,
    // and with --lines once the last input has been read.
    std::optional<size_t> Count() const;

    // The names of what has not been handed out, in order: the rest of the input read last
    // ("NAME after line N" with --lines, once a line of it has gone), then each input not read.
    std::vector<std::string> NotHandedOutNames() const;

  private:
    void Read(const TInput& input, TSendControl& control);
    TRunText TakeLine();

    std::optional<TRunText> Handed(TSendControl& control, TRunText text) const;

    const std::vector<TInput> inputs_;
    const bool eachLine_;
    const TTaken taken_;
    size_t read_ = 0;        // inputs read so far
    size_t textInputs_ = 0;  // --text inputs among them: they number their names
    size_t handedOut_ = 0;   // texts
    // The input read last, until its texts are used up.
    std::string name_;
    std::u16string text_;
    std::optional<std::string> failure_;
    std::u16string_view unsent_;  // with --lines: the lines not handed out yet
    size_t lineNumber_ = 0;       // of the line handed out last
    size_t left_ = 0;             // texts not handed out yet
};
