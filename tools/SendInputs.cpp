#include "SendInputs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "text/TextFileDecoder.h"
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
// for a cancel. So the read waits in poll() on standard input and on an event that the cancel
// wakes; a signal handler that interrupts read() instead could strike just before the call
// that then blocks.
std::string ReadStandardInput(TSendControl& control) {
    const TWakeEvent cancelled;
    const TWakerScope wakeOnCancel(&control, [&cancelled] { cancelled.Wake(); });
    pollfd waitFor[] = {{STDIN_FILENO, POLLIN, 0}, {cancelled.Fd(), POLLIN, 0}};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        control.ThrowIfCancelled();
        if (poll(waitFor, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ThrowStandardInputFailure();
        }
        if (waitFor[0].revents == 0) continue;
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            ThrowStandardInputFailure();
        }
    }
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
    return DecodeFileText(ReadStandardInput(control), "standard input");
}

// One text per line, numbered from 1; empty lines are left out.
void AddLines(const std::string& name, std::u16string_view text, std::vector<TRunText>& texts) {
    size_t number = 0;
    ForEachLine<char16_t>(text, [&](std::u16string_view line) {
        ++number;
        if (!line.empty())
            texts.push_back({name + ":" + std::to_string(number), std::u16string(line)});
    });
}

}  // namespace

std::vector<TRunText> ReadRunTexts(const std::vector<TInput>& inputs, bool eachLine,
                                   TSendControl& control) {
    std::vector<TRunText> texts;
    size_t textInputs = 0;
    for (const TInput& input : inputs) {
        std::string name = input.Kind == TInputKind::File   ? input.Value
                           : input.Kind == TInputKind::Text ? "text#" + std::to_string(++textInputs)
                                                            : "-";
        std::u16string text;
        try {
            text = InputText(input, control);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& error) {
            texts.push_back({std::move(name), {}, ErrorBoxText(error.Message())});
            continue;
        } catch (const std::exception& error) {
            texts.push_back({std::move(name), {}, ErrorBoxText(error.what())});
            continue;
        }
        if (eachLine) {
            AddLines(name, text, texts);
        } else {
            texts.push_back({std::move(name), std::move(text)});
        }
    }
    return texts;
}
