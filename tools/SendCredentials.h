// Signing in to the service from quorvane-send: the credentials of -u/--user, --netrc and
// --netrc-file, gathered once before any send, and the provider that hands them to each send.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"

// What the command line says about signing in.
struct TSignInOptions {
    std::optional<std::string> User;       // USER[:PASSWORD] as given
    std::optional<std::string> NetrcFile;  // --netrc-file FILE, or ~/.netrc under --netrc
};

// The sign-in options, in this order in the command line's table.
enum TSignInOption { kSignInUser, kSignInNetrc, kSignInNetrcFile };

// Takes a sign-in option with its value, which lies in argv: a password there is blanked.
// Raises TUsageError for one given twice.
void TakeSignInOption(TSignInOptions& options, int which, char* value);

// The provider that signs the run's sends in to the service at `address`; none without
// credentials. Raises ESignInError.
std::unique_ptr<ICredentialsProvider> SignInFor(const TSignInOptions& options,
                                                const std::string& address);

// Credentials that cannot be had: an unreadable netrc file, no terminal to ask on. The run
// ends before any send.
class ESignInError : public Exception {
  public:
    using Exception::Exception;
};

// The credentials for `host` by curl's rules: --user's name and password; a name without a
// password takes the netrc file's password for that name and host, else asks on the terminal;
// without --user, the netrc file's entry for the host (or its default). None: no credentials,
// a demand for them fails the send. Raises ESignInError.
std::optional<TCredentials> GatherCredentials(const TSignInOptions& options,
                                              const std::string& host);

// USER[:PASSWORD] as --user and --proxy-user take it: the first colon ends the name; without
// one there is no password (it is asked for), while "USER:" gives an empty one.
struct TUserArgument {
    std::string User;
    std::optional<std::string> Password;
};
TUserArgument SplitUserArgument(const std::string& text);

// Takes USER[:PASSWORD] from argv, blanking the password there.
std::string TakeUserArgument(char* argument);

enum class TPasswordFor { Service, Proxy };

// Asks for the password of `user` on the terminal, without echo, even when standard input is a
// file or pipe. Raises ESignInError when there is no terminal. A signal that ends the program
// while it waits gives the terminal its echo back first.
std::string AskPasswordOnTerminal(const std::string& user, TPasswordFor whose);

// The path of ~/.netrc; empty when there is no home folder.
std::string HomeNetrcPath();

// Answers the service's first demand in each exchange with the given credentials; a second
// demand in the same exchange means the service refused them, and fails the send with that
// status instead of sending them again. A proxy's demand is not the service's: not answered.
class TGivenCredentials : public ICredentialsProvider {
  public:
    explicit TGivenCredentials(TCredentials credentials) : credentials_(std::move(credentials)) {}
    std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) override;
    bool Answers(bool forProxy, bool refused) const override { return !forProxy && !refused; }

  private:
    const TCredentials credentials_;
};
