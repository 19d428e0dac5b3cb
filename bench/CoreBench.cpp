// The round trip and the response reader, each beside its baseline in the same run, as
// ./benchmark prints them; and, for whoever tunes a unit, the throughput of the request writer,
// the file decoder and the multipart split beside a plain copy of their output (run this program
// with --benchmark_filter to see those; ./benchmark leaves them out, since no user meets a unit
// alone). Every benchmark is named "<row>/unit" or "<row>/base"; bench/report.py pairs them by
// row.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libxml/parser.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "service/IWebSrviTrg1.h"
#include "service/MimeAttachmentHandler.h"
#include "service/SoapRequest.h"
#include "service/SoapResponse.h"
#include "service/TriggerCall.h"
#include "text/TextFileDecoder.h"
#include "text/WideText.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

std::string SizeName(size_t bytes) {
    return bytes >= kMiB ? std::to_string(bytes / kMiB) + "MiB"
                         : std::to_string(bytes / kKiB) + "KiB";
}

// Throughput is taken from the CPU time of the thread doing the work, page faults included: the
// machine is shared, and another process's turn on a core is not this code's cost. A round trip
// waits on the responder, so it is timed by the wall clock.
enum class TClock { ThreadCpu, Wall };

void Register(const std::string& name, std::function<void(benchmark::State&)> run,
              TClock clock = TClock::ThreadCpu) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { run(state); });
    b->Unit(benchmark::kMicrosecond);
    if (clock == TClock::Wall) b->UseRealTime();
}

// The number of bytes a row's unit writes, worked out once and only when the row runs.
using TOutputSize = std::function<size_t()>;
TOutputSize Remembered(TOutputSize compute) {
    auto known = std::make_shared<size_t>(0);
    return [compute, known] {
        if (*known == 0) *known = compute();
        return *known;
    };
}

// The reference of a tuning row whose unit writes `output` bytes: the same count copied into fresh
// memory.
void RegisterCopyBaseline(const std::string& row, TOutputSize outputSize) {
    Register(row + "/base", [outputSize](benchmark::State& state) {
        const size_t output = outputSize();
        const std::string source(output, 'x');
        for (auto _ : state) bench::CopyIntoFreshMemory(source.data(), source.size());
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output));
    });
}

// --- Request writer --------------------------------------------------------------------------

struct TWriterCall {
    explicit TWriterCall(std::u16string input) : text(std::move(input)) {
        context.InValues = {text, {}};
        context.OutTargets = {nullptr, &errorText};
    }
    std::string Build() const {
        const TIntfMetaData& intf = IWebSrviTrgInfo();
        return BuildSoapRequest(InvRegistry(), intf, intf.Methods.at(0), context, headers);
    }
    std::u16string text;
    std::u16string errorText;
    TInvContext context;
    TSOAPHeaderList headers;
};

void RegisterRequestWriter() {
    for (const bool mixed : {false, true}) {
        for (const size_t size : {kKiB, kMiB, 64 * kMiB}) {
            // A text of N KiB has N Ki characters (UTF-16 units).
            const std::string row =
                std::string("writer ") + (mixed ? "mixed " : "ascii ") + SizeName(size);
            const auto text = [mixed, size] {
                return mixed ? bench::MixedText(size) : bench::AsciiText(size);
            };
            const TOutputSize outputSize =
                Remembered([text] { return TWriterCall(text()).Build().size(); });
            Register(row + "/unit", [text, outputSize](benchmark::State& state) {
                const TWriterCall call(text());
                const size_t output = outputSize();
                for (auto _ : state) {
                    std::string request = call.Build();
                    benchmark::DoNotOptimize(request.data());
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output));
            });
            RegisterCopyBaseline(row, outputSize);
        }
    }
}

// --- Response reader -------------------------------------------------------------------------

std::string ResponseWithErrorText(size_t bodySize) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<SOAP-ENV:Body><NS1:ExecuteTriggerResponse xmlns:NS1=\"urn:WEBSRVISERTRG\">"
        "<return xsi:type=\"xsd:int\">5</return><AErrorText xsi:type=\"xsd:string\">";
    const std::string tail =
        "</AErrorText></NS1:ExecuteTriggerResponse></SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>";
    std::string errorText;
    const std::string line = "Trigger step 17 failed: value out of range, see log 0123456789\n";
    while (head.size() + errorText.size() + tail.size() < bodySize) errorText += line;
    errorText.resize(bodySize > head.size() + tail.size() ? bodySize - head.size() - tail.size()
                                                          : 0);
    return head + errorText + tail;
}

void RegisterResponseReader() {
    for (const size_t size : {kKiB, 16 * kMiB}) {
        const std::string row = "reader " + SizeName(size);
        Register(row + "/unit", [size](benchmark::State& state) {
            const std::string response = ResponseWithErrorText(size);
            const TIntfMetaData& intf = IWebSrviTrgInfo();
            for (auto _ : state) {
                std::u16string errorText;
                TInvContext context;
                context.InValues = {u"input", {}};
                context.OutTargets = {nullptr, &errorText};
                ReadSoapResponse(response, InvRegistry(), intf, intf.Methods.at(0), context);
                if (context.Result != 5) state.SkipWithError("wrong result read");
                benchmark::DoNotOptimize(errorText.data());
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * response.size()));
        });
        Register(row + "/base", [size](benchmark::State& state) {
            const std::string response = ResponseWithErrorText(size);
            // The options the reader parses with: no network, errors not printed, long texts.
            constexpr int options =
                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
            for (auto _ : state) {
                xmlDoc* doc = xmlReadMemory(response.data(), static_cast<int>(response.size()),
                                            nullptr, nullptr, options);
                if (!doc) state.SkipWithError("libxml2 refused the response");
                xmlFreeDoc(doc);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * response.size()));
        });
    }
}

// --- File decoding ---------------------------------------------------------------------------

// File contents of `size` bytes, every line ending in CR LF.
std::string FileBytes(const std::string& kind, size_t size) {
    std::string bytes;
    if (kind == "utf8 ascii") {
        bytes = WideToNarrow(bench::AsciiText(size));
    } else if (kind == "utf8 mixed") {
        bytes = WideToNarrow(bench::MixedText(size / 2));
        while (bytes.size() > size) bytes.pop_back();
        while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) {
            bytes.pop_back();
        }
        if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) >= 0xC0) bytes.pop_back();
    } else if (kind == "utf16le") {
        const std::u16string text = bench::MixedText(size / 2 - 1);
        bytes = "\xFF\xFE";
        for (char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    } else {  // Windows-1252: no valid UTF-8, every byte a character
        const std::string line =
            "Caf\xE9 cr\xE8me br\xFBl\xE9\x65, 12 \x80, \xFC\x62\x65r \xAB"
            "quoted\xBB and plain ASCII words to fill the line\r\n";
        while (bytes.size() < size) bytes += line;
        bytes.resize(size);
    }
    return bytes;
}

void RegisterFileDecoding() {
    for (const std::string kind : {"utf8 ascii", "utf8 mixed", "utf16le", "cp1252"}) {
        const size_t size = 100 * kMiB;
        const std::string row = "decode " + kind + " 100MiB";
        const TOutputSize outputSize = Remembered([kind, size] {
            return DecodeFileText(FileBytes(kind, size), "bench.txt").size() * sizeof(char16_t);
        });
        Register(row + "/unit", [kind, size, outputSize](benchmark::State& state) {
            const std::string bytes = FileBytes(kind, size);
            const size_t output = outputSize();
            for (auto _ : state) {
                std::u16string text = DecodeFileText(bytes, "bench.txt");
                benchmark::DoNotOptimize(text.data());
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output));
        });
        RegisterCopyBaseline(row, outputSize);
    }
}

// --- Multipart split -------------------------------------------------------------------------

void RegisterMultipartSplit() {
    const std::string boundary = "MIMEBoundaryurn_uuid_5B2F7D0C1E9A4F6B8C3D2E1F0A9B8C7D";
    const std::string envelope = ResponseWithErrorText(16 * kMiB);
    const std::string row = "multipart 16MiB";
    Register(row + "/unit", [boundary, envelope](benchmark::State& state) {
        // The first part has no Content-Length: its end is found by the boundary line.
        const std::string response = "--" + boundary + "\r\nContent-Type: text/xml\r\n\r\n" +
                                     envelope + "\r\n--" + boundary +
                                     "\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-ID: <a1>\r\n\r\nattachment bytes\r\n--" +
                                     boundary + "--\r\n";
        for (auto _ : state) {
            std::string first;
            std::vector<TSOAPAttachment> attachments;
            SplitMultipartResponse(response, boundary, first, attachments);
            // The line break before the boundary line belongs to the part.
            if (first.size() != envelope.size() + 2) state.SkipWithError("wrong first part");
            benchmark::DoNotOptimize(first.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * envelope.size()));
    });
    const size_t output = envelope.size();
    RegisterCopyBaseline(row, [output] { return output; });
}

// --- Round trip ------------------------------------------------------------------------------

bench::TLoopbackResponder& Responder() {
    static bench::TLoopbackResponder responder;
    return responder;
}

constexpr std::u16string_view kRoundTripText = u"Start the nightly export of batch 42";

void RegisterRoundTrip() {
    Register(
        "roundtrip/unit",
        [](benchmark::State& state) {
            const std::string address = Responder().Address();
            for (auto _ : state) {
                const TriggerOutcome outcome = CallTrigger(address, kRoundTripText);
                if (outcome.Result != 0) state.SkipWithError("the call did not succeed");
            }
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        },
        TClock::Wall);
    Register(
        "roundtrip/base",
        [](benchmark::State& state) {
            // The very bytes the proxy sent for the same text.
            (void)CallTrigger(Responder().Address(), kRoundTripText);
            const std::string request = Responder().LastRequest();
            if (request.empty()) state.SkipWithError("no request recorded");
            for (auto _ : state) {
                if (bench::RawSocketCall(Responder().Port(), request).empty()) {
                    state.SkipWithError("no response");
                }
            }
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        },
        TClock::Wall);
}

// Not targets: libcurl alone making the same exchange, with a fresh handle a call and with one
// handle kept for all calls (a new connection each time either way), to show how much of a round
// trip's cost is the HTTP library's.
size_t DiscardBytes(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct TCurlExchange {
    TCurlExchange() {
        (void)CallTrigger(Responder().Address(), kRoundTripText);
        const std::string request = Responder().LastRequest();
        body = request.substr(request.find("\r\n\r\n") + 4);
        url = Responder().Address();
        for (const char* line :
             {"SOAPAction: \"WEBSRVISERTRG#ExecuteTrigger\"",
              "Content-Type: text/xml; charset=\"utf-8\"", "Accept:", "Expect:"}) {
            headers = curl_slist_append(headers, line);
        }
    }
    ~TCurlExchange() { curl_slist_free_all(headers); }

    bool Run(CURL* curl) const {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBytes);
        return curl_easy_perform(curl) == CURLE_OK;
    }

    std::string body;
    std::string url;
    curl_slist* headers = nullptr;
};

void RegisterCurlAlone() {
    Register(
        "roundtrip curl/diag",
        [](benchmark::State& state) {
            const TCurlExchange exchange;
            for (auto _ : state) {
                CURL* curl = curl_easy_init();
                if (!exchange.Run(curl)) state.SkipWithError("curl failed");
                curl_easy_cleanup(curl);
            }
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        },
        TClock::Wall);
    Register(
        "roundtrip curl kept/diag",
        [](benchmark::State& state) {
            const TCurlExchange exchange;
            CURL* curl = curl_easy_init();
            for (auto _ : state) {
                if (!exchange.Run(curl)) state.SkipWithError("curl failed");
            }
            curl_easy_cleanup(curl);
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        },
        TClock::Wall);
}

}  // namespace

int main(int argc, char** argv) {
    RegisterRoundTrip();
    RegisterCurlAlone();
    RegisterRequestWriter();
    RegisterResponseReader();
    RegisterFileDecoding();
    RegisterMultipartSplit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
