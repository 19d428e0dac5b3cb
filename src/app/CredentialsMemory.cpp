#include "app/CredentialsMemory.h"

std::string CredentialsKeyOf(const TCredentialsQuestion& question) {
    std::string key = question.ForProxy ? "proxy " : "service ";
    // Kept with the proxy it was given to: another proxy must never see the password.
    if (question.ForProxy && !question.Proxy.empty()) key += question.Proxy + " for ";
    key += question.AddressScheme + "://" + question.Host + ":" + std::to_string(question.Port);
    // The realm last: it is the server's text and may hold anything.
    key += " realm " + question.Realm;
    return key;
}

std::optional<TCredentialsAnswer> TCredentialsMemory::Find(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = answers_.find(key);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

void TCredentialsMemory::Remember(const std::string& key, TCredentialsAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.insert_or_assign(key, std::move(answer));
}

void TCredentialsMemory::Forget(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.erase(key);
}
