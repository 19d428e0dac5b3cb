#include "SendInputs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "text/LineSplit.h"
#include "text/TextFileLoader.h"
#include "text/WideText.h"

namespace {

// Wakes a poll() from another thread: an eventfd reads as ready once written to.
class TWakeEvent {
  public:
    TWakeEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {
        if (fd_ < 0)
            throw Exception(std::string("Cannot wait for standard input: ") + std::strerror(errno));
    }
    ~TWakeEvent() { close(fd_); }
    TWakeEvent(const TWakeEvent&) = delete;
    TWakeEvent& operator=(const TWakeEvent&) = delete;
    int Fd() const { return fd_; }
    void Wake() const { eventfd_write(fd_, 1); }

  private:
    int fd_;
};

[[noreturn]] void ThrowStandardInputFailure() {
    throw Exception(std::string("Cannot read standard input: ") + std::strerror(errno));
}

// Standard input may be a terminal or a pipe that nobody closes, where a read() would never end
// for a cancel. So each read waits in poll() on standard input and on an event that the cancel
// wakes; a signal handler that interrupts read() instead could strike just before the call
// that then blocks.
std::u16string ReadStandardInput(TSendControl& control) {
    const TWakeEvent cancelled;
    const TWakerScope wakeOnCancel(&control, [&cancelled] { cancelled.Wake(); });
    pollfd waitFor[] = {{STDIN_FILENO, POLLIN, 0}, {cancelled.Fd(), POLLIN, 0}};
    const auto readSome = [&](char* data, size_t size) -> size_t {
        for (;;) {
            control.ThrowIfCancelled();
            if (poll(waitFor, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ThrowStandardInputFailure();
            }
            if (waitFor[0].revents == 0) continue;
            const ssize_t got = read(STDIN_FILENO, data, size);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) ThrowStandardInputFailure();
        }
    };
    return LoadStreamText("standard input", readSome);
}

std::u16string InputText(const TInput& input, TSendControl& control) {
    switch (input.Kind) {
        case TInputKind::Text:
            return NarrowToWide(input.Value);
        case TInputKind::File:
            return LoadFileText(input.Value);
        case TInputKind::StandardInput:
            break;
    }
    return ReadStandardInput(control);
}

// "PATH", "-", or "text#N" for the Nth --text.
std::string InputName(const TInput& input, size_t textNumber) {
    return input.Kind == TInputKind::File   ? input.Value
           : input.Kind == TInputKind::Text ? "text#" + std::to_string(textNumber)
                                            : "-";
}

}  // namespace

TRunTexts::TRunTexts(std::vector<TInput> inputs, bool eachLine, TTaken taken)
    : inputs_(std::move(inputs)), eachLine_(eachLine), taken_(std::move(taken)) {}

std::optional<TRunText> TRunTexts::Next(TSendControl& control) {
    while (left_ == 0) {
        if (read_ == inputs_.size()) return std::nullopt;
        Read(inputs_[read_], control);
    }
    --left_;
    ++handedOut_;
    if (failure_) {
        return Handed(control, {std::move(name_), {}, std::exchange(failure_, std::nullopt)});
    }
    if (eachLine_) return Handed(control, TakeLine());
    // Moved out: the text's one copy goes with it and is gone once it has been sent.
    return Handed(control, {std::move(name_), std::exchange(text_, {})});
}

std::optional<TRunText> TRunTexts::Handed(TSendControl& control, TRunText text) const {
    // With one input the count is known once it has been read, as it has been by now.
    if (taken_) taken_(control, text.Name, inputs_.size() > 1 || Count().value_or(0) > 1);
    return text;
}

std::optional<size_t> TRunTexts::Count() const {
    if (!eachLine_) return inputs_.size();
    if (read_ < inputs_.size()) return std::nullopt;
    return handedOut_ + left_;
}

std::vector<std::string> TRunTexts::NotHandedOutNames() const {
    std::vector<std::string> names;
    if (left_ > 0) {
        const bool partly = eachLine_ && !failure_ && lineNumber_ > 0;
        names.push_back(partly ? name_ + " after line " + std::to_string(lineNumber_) : name_);
    }
    size_t textNumber = textInputs_;
    for (size_t i = read_; i < inputs_.size(); ++i) {
        if (inputs_[i].Kind == TInputKind::Text) ++textNumber;
        names.push_back(InputName(inputs_[i], textNumber));
    }
    return names;
}

void TRunTexts::Read(const TInput& input, TSendControl& control) {
    try {
        text_ = InputText(input, control);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        failure_ = CaughtErrorBoxText();
    }
    ++read_;
    if (input.Kind == TInputKind::Text) ++textInputs_;
    name_ = InputName(input, textInputs_);
    left_ = 1;
    if (failure_ || !eachLine_) return;
    // Counted now, so that the run knows its total once its last input has been read.
    unsent_ = text_;
    lineNumber_ = 0;
    left_ = 0;
    ForEachLine<char16_t>(text_, [this](std::u16string_view line) {
        if (!line.empty()) ++left_;
    });
    if (left_ == 0) std::u16string().swap(text_);
}

// The next line that is not empty, numbered from 1 among all of the input's lines. The input's
// text goes once its last line has been taken.
TRunText TRunTexts::TakeLine() {
    std::u16string_view line;
    while (line.empty()) {
        line = TakeFirstLine(unsent_);
        ++lineNumber_;
    }
    TRunText text{name_ + ":" + std::to_string(lineNumber_), std::u16string(line)};
    if (left_ == 0) {
        unsent_ = {};
        std::u16string().swap(text_);
    }
    return text;
}
