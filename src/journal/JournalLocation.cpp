/*
 * Builds the journal's path without touching the journal itself: JournalFileFor decides from its
 * arguments alone, and CurrentJournalFile feeds it the running process's values.
 */
#include "journal/JournalLocation.h"

#include <cstdlib>
#include <filesystem>

#include "settings/SettingsLocation.h"

namespace {

namespace fs = std::filesystem;

// Copies the value, as a later change to the environment may invalidate getenv's pointer; a
// variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The emptiness test must come before front(), which is undefined on an empty string.
bool IsAbsolute(const std::optional<std::string>& folder) {
    return folder && !folder->empty() && folder->front() == '/';
}

}  // namespace

std::string JournalFileFor(const std::string& executable, const std::string& installBinDir,
                           const TJournalEnvironment& environment) {
    if (executable.empty()) return {};
    if (!IsInstalledExecutable(executable, installBinDir)) {
        return (fs::path(executable).parent_path() / kJournalBesideExecutable).string();
    }
    fs::path stateFolder;
    if (IsAbsolute(environment.StateHome)) {
        stateFolder = *environment.StateHome;
    } else if (IsAbsolute(environment.Home)) {
        // With StateHome "state" and Home "/home/u", the result is
        // /home/u/.local/state/quorvane/journal.jsonl.
        stateFolder = fs::path(*environment.Home) / ".local/state";
    } else {
        return {};
    }
    return (stateFolder / kJournalBelowStateFolder).string();
}

std::string CurrentJournalFile() {
    // HOME as the settings take it: from the password database when the variable is not set.
    return JournalFileFor(RunningExecutablePath(), ResolvedInstallBinDir(),
                          {Variable("XDG_STATE_HOME"), CurrentSettingsEnvironment().Home});
}
