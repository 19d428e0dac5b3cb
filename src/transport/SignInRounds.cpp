// The sign-in rounds of the HTTP exchange: after a 401 or 407, the credentials for the next round.
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"
#include "transport/Transfer.h"

// A 401 (server) or 407 (proxy) on a body that can be sent again: arrange for the next round to
// sign in. Negotiate goes first, once, with the system's Kerberos ticket and no prompt; when that
// does not do, the user is asked for a password for the preferred scheme offered that takes one.
bool THTTPReqResp::AcceptCredentials(TTransfer& transfer) {
    const int status = transfer.head.Status();
    const bool forProxy = status == 407;
    if (!IsAuthDemand(status) || transfer.body.size() > kSinglePostLimit) return false;
    if (credentials_ == nullptr) return false;

    TTransfer::TSignIn& signIn = forProxy ? transfer.proxy : transfer.server;
    const TAuthChallenge& challenge = transfer.head.Challenge();
    if (WillTryNegotiate(challenge, signIn)) {
        signIn.negotiateTried = true;
        signIn.scheme = CURLAUTH_NEGOTIATE;
        // libcurl signs in only with a user name set; an empty one leaves the ticket to speak.
        UseCredentials(forProxy, CURLAUTH_NEGOTIATE, TCredentials{});
        return true;
    }

    if (!WillAskPassword(transfer, signIn, challenge)) return false;
    const TPasswordScheme* scheme = PreferredPasswordScheme(challenge);
    const TCredentialsQuestion question{
        .Address = ShownAddress(),
        .Host = parts_->Host,
        .Realm = challenge.Realm,
        .Scheme = scheme->Name,
        .ForProxy = forProxy,
    };
    const std::optional<TCredentials> credentials = credentials_->AskCredentials(question);
    if (!credentials) throw EAbort();
    signIn.scheme = scheme->Auth;
    signIn.passwordGiven = true;
    UseCredentials(forProxy, scheme->Auth, *credentials);
    return true;
}
