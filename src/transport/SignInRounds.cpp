// The sign-in rounds of the HTTP exchange: after a 401 or 407, the credentials for the next round.
#include <curl/curl.h>

#include <utility>

#include "common/Exceptions.h"
#include "transport/CurlHandlePool.h"
#include "transport/HTTPReqResp.h"
#include "transport/Transfer.h"

namespace {

// What the proxy asked for in the refused CONNECT, whose head libcurl keeps to itself.
TAuthChallenge TunnelChallenge(CURL* curl) {
    long offered = 0;
    curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered);
    TAuthChallenge challenge;
    challenge.Basic = (offered & CURLAUTH_BASIC) != 0;
    challenge.Digest = (offered & CURLAUTH_DIGEST) != 0;
    challenge.NTLM = (offered & CURLAUTH_NTLM) != 0;
    challenge.Negotiate = (offered & CURLAUTH_NEGOTIATE) != 0;
    return challenge;
}

}  // namespace

// A 401 (server) or 407 (proxy) on a body that can be sent again: arrange for the next round to
// sign in.
bool THTTPReqResp::AcceptCredentials(TTransfer& transfer) {
    const int status = transfer.head.Status();
    if (!IsAuthDemand(status) || transfer.body.size() > kSinglePostLimit) return false;
    return SignInNextRound(transfer, status == 407, transfer.head.Challenge());
}

// The proxy refused to open the tunnel for https until signed in. No byte of the request has
// gone out then (libcurl lets it out only through the tunnel, after OnConnected), so a body of
// any size may follow the next round.
bool THTTPReqResp::AcceptTunnelCredentials(TTransfer& transfer) {
    CURL* curl = lease_->Handle();
    long connectStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus != 407 || transfer.place != TPlace::Unsent) return false;
    transfer.TraceInfo("The proxy asks to sign in before it opens the tunnel (407)");
    return SignInNextRound(transfer, true, TunnelChallenge(curl));
}

// Credentials given beforehand go first, once, with the preferred scheme offered that takes a
// password. Then Negotiate, once, with the system's Kerberos ticket and no prompt; when that
// does not do, the user is asked for a password for that scheme.
bool THTTPReqResp::SignInNextRound(TTransfer& transfer, bool forProxy,
                                   const TAuthChallenge& challenge) {
    TTransfer::TSignIn& signIn = forProxy ? transfer.proxy : transfer.server;
    const TPasswordScheme* scheme = PreferredPasswordScheme(challenge);
    if (signIn.givenUnused && scheme != nullptr) {
        signIn.givenUnused = false;
        signIn.passwordGiven = true;
        signIn.scheme = scheme->Auth;
        UseCredentials(forProxy, scheme->Auth,
                       TCredentials{Connection.ProxyUserName, Connection.ProxyPassword});
        return true;
    }
    if (credentials_ == nullptr) return false;
    if (WillTryNegotiate(challenge, signIn)) {
        signIn.negotiateTried = true;
        signIn.answered.reset();
        signIn.scheme = CURLAUTH_NEGOTIATE;
        // libcurl signs in only with a user name set; an empty one leaves the ticket to speak.
        UseCredentials(forProxy, CURLAUTH_NEGOTIATE, TCredentials{});
        return true;
    }

    if (!WillAskPassword(transfer, signIn, challenge)) return false;
    TCredentialsQuestion question{
        .Address = ShownAddress(),
        .Host = parts_->Host,
        .Realm = challenge.Realm,
        .Scheme = scheme->Name,
        .ForProxy = forProxy,
        .AddressScheme = parts_->Scheme,
        .Port = parts_->Port,
        .Proxy = forProxy ? proxyShown_.Address : std::string(),
        .Refused = signIn.passwordGiven,
    };
    // A prompt cancelled ends the send on a refusal: the service acted on nothing, and the
    // round that would have carried the request again never began.
    if (transfer.details) {
        transfer.details->RequestBodyLeft = false;
        transfer.details->FinalStatus.reset();
    }
    const std::optional<TCredentials> credentials = credentials_->AskCredentials(question);
    if (!credentials) throw EAbort();
    signIn.scheme = scheme->Auth;
    signIn.passwordGiven = true;
    signIn.answered = std::move(question);
    UseCredentials(forProxy, scheme->Auth, *credentials);
    return true;
}

// A head that is no demand from a side shows that the password it was last given went through:
// the provider may keep it for the next send. No head (a failure, a refused tunnel, whose head
// libcurl keeps to itself) tells nothing.
void THTTPReqResp::ReportCredentialsThatWorked(TTransfer& transfer) {
    const int status = transfer.head.Status();
    if (status == 0 || credentials_ == nullptr) return;
    for (auto [signIn, demand] : {std::pair{&transfer.server, 401}, {&transfer.proxy, 407}}) {
        if (!signIn->answered || status == demand) continue;
        credentials_->CredentialsWorked(*signIn->answered);
        signIn->answered.reset();
    }
}
