#include "common/ErrorText.h"

#include <exception>

#include "common/Exceptions.h"

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // Narrow text is UTF-8, so a last character beyond ASCII ends in a byte of 0x80 or above,
    // which is above "." just as the character itself is.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::string CaughtErrorBoxText() {
    try {
        throw;
    } catch (const Exception& error) {
        return ErrorBoxText(error.Message());
    } catch (const std::exception& error) {
        // A failure from outside the system's own classes reads the same way.
        return ErrorBoxText(error.what());
    } catch (...) {
        return ErrorBoxText("Unknown error");
    }
}

std::string ApplicationTitle(std::string_view executablePath) {
    std::string_view name = executablePath;
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    name = name.substr(0, name.find('.'));
    std::string title(name);
    // Only ASCII letters change case; bytes of characters beyond ASCII stay as they are.
    for (size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}
