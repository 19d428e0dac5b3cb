/*
 * Runs a PHP script as a web service for the tests and finds out beforehand whether this machine
 * can do so. The constructor picks a free port, starts PHP on it and tries to connect until
 * something accepts, repeating with a new port on failure; the destructor ends the process.
 */
#include "PhpSoapService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

constexpr const char* kPhp = "/usr/bin/php";

// Only tries to connect and sends nothing, so no request reaches the service.
bool Answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string ServiceScript() {
    return std::string(QUORVANE_SOURCE_DIR) + "/tests/e2e/php/trigger-service.php";
}

}  // namespace

std::string PhpSoapService::Unavailable() {
    if (!std::filesystem::exists(kPhp)) {
        return "PHP is not installed (Debian packages php-cli and php-soap; ./test installs them)";
    }
    // The probe exits with 3 without the extension; any other failure of PHP counts as unavailable
    // too.
    const ProcessResult probe = RunProgram(kPhp, {"-r", "exit(extension_loaded('soap') ? 0 : 3);"});
    if (probe.ExitCode != 0) {
        return "PHP has no SOAP extension (Debian package php-soap; ./test installs it): " +
               probe.Stderr;
    }
    return "";
}

PhpSoapService::PhpSoapService() {
    using namespace std::chrono_literals;
    // The free port may be taken by someone else before PHP binds it: try another.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        // The temporary gives the port up at the end of this statement, before PHP needs it.
        port_ = HeldPort(false).Port();
        process_ = std::make_unique<RunningProcess>(
            kPhp,
            std::vector<std::string>{"-S", "127.0.0.1:" + std::to_string(port_), ServiceScript()});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!started_ && std::chrono::steady_clock::now() < deadline) {
            started_ = Answers(port_);
            if (!started_) std::this_thread::sleep_for(20ms);
        }
        if (!started_) {
            process_->Stop(SIGKILL);
            // Read after the process has ended. A later attempt may still succeed, so the text
            // counts only while Started() is false.
            startFailure_ = process_->Stderr();
        }
    }
}

PhpSoapService::~PhpSoapService() {
    // After a failed start the constructor has already stopped the process.
    if (started_) process_->Stop(SIGTERM);
}

std::string PhpSoapService::Address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/soap/IWebSrviTrg";
}
