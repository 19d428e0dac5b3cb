// Where the sends are journaled. A program run from where it was built or copied keeps its journal
// beside its executable, as it keeps its settings; an installed one keeps it in the user's state
// folder, which is meant for what a program records of its own doing.
#pragma once

#include <optional>
#include <string>

// The environment variables that decide the place; nullopt for one that is not set.
struct TJournalEnvironment {
    std::optional<std::string> StateHome;  // XDG_STATE_HOME
    std::optional<std::string> Home;       // HOME
};

inline constexpr const char* kJournalBesideExecutable = "quorvane-journal.jsonl";
inline constexpr const char* kJournalBelowStateFolder = "quorvane/journal.jsonl";

// The journal of the program whose executable has the resolved path `executable`, for a build
// whose programs install to `installBinDir`; empty when there is no place for it (an installed
// program with no state folder and no home). A state folder that is not an absolute path does not
// count.
std::string JournalFileFor(const std::string& executable, const std::string& installBinDir,
                           const TJournalEnvironment& environment);

// JournalFileFor the running executable, this build and this process's environment.
std::string CurrentJournalFile();
