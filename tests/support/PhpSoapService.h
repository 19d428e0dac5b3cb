// The tests' independent ExecuteTrigger service: tests/e2e/php/trigger-service.php served by
// PHP's built-in web server on a free 127.0.0.1 port, for as long as the object lives.
#pragma once

#include <memory>
#include <string>

#include "MockServiceProcess.h"

class PhpSoapService {
  public:
    // Empty when PHP and its SOAP extension are there; otherwise why the service cannot run.
    static std::string Unavailable();

    // Starts the service; Started() tells whether it answers.
    PhpSoapService();
    ~PhpSoapService();
    PhpSoapService(const PhpSoapService&) = delete;
    PhpSoapService& operator=(const PhpSoapService&) = delete;

    bool Started() const { return started_; }
    // Why it did not start: what PHP said.
    std::string StartFailure() const { return startFailure_; }
    std::string Address() const;  // "http://127.0.0.1:<port>/soap/IWebSrviTrg"

  private:
    std::unique_ptr<RunningProcess> process_;
    bool started_ = false;
    std::string startFailure_;
    int port_ = 0;
};
