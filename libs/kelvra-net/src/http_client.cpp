/*
 * Runs blocking HTTP requests on one reused curl handle. Each send resets the handle, sets all
 * options anew and points curl's callbacks at a Transfer on its own stack, where they collect
 * headers and body and note why they broke off. After the transfer the handle is reset again, and
 * those notes are looked at before curl's own result code, so a stop or an oversized body gets its
 * own error text. The handle itself stays with the client, which lets a later send reuse an open
 * connection.
 */
#include "kelvra/net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

#include "kelvra/core/redact.hpp"
#include "kelvra/net/tls.hpp"

namespace kelvra::net {

namespace {

constexpr long kMaxRedirects = 10;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// State of one send, handed to the callbacks as their user pointer. The flags and `tls_error`
// record why a callback ended the transfer, which curl's result code alone would not tell.
struct Transfer {
    std::string body;
    Headers headers;
    std::size_t max_body = 0;
    bool too_large = false;
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
    std::optional<std::string> tls_error;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // A body of exactly `max_body` bytes passes. With a limit of 10 and 8 bytes held, a chunk of 2
    // is taken and a chunk of 3 ends the transfer.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // makes curl fail the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // curl passes one header line per call, without a terminating zero, so the length must come
    // from `n`. Returning anything but `n` would abort the transfer.
    std::string_view line(data, n);
    // Each response of a redirect chain starts with its status line: keep only the last one's headers.
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped here.
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // curl calls this regularly, also while no data moves, so a set flag is noticed on a silent
    // connection too. A nonzero return aborts the transfer.
    if (t->stop && t->stop->load()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

// The system roots stay; the test authority, when named, is added beside them.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    // The callback can return only a code to curl, so the error text is left in `tls_error` for
    // send to report.
    auto* t = static_cast<Transfer*>(user);
    auto added = add_test_authority(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
    if (!added) {
        t->tls_error = added.error().text();
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

void global_init() {
    // Clients on several threads may send for the first time together; call_once makes the others
    // wait until curl's global setup is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl header list. curl copies each line when it is appended but not the list when it is
// set as an option, so this object must outlive the transfer.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// The curl handle is null until the first send creates it; it holds the connections kept open
// between requests.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Handle type to
// destroy it.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::add_secret(std::string secret) { options_.secrets.push_back(std::move(secret)); }

Result<HttpResponse> HttpClient::get(const std::string& url, Headers headers) {
    return send(HttpRequest{.method = "GET", .url = url, .headers = std::move(headers)});
}

Result<HttpResponse> HttpClient::post(const std::string& url, std::string body, std::string content_type,
                                      Headers headers) {
    return send(HttpRequest{.method = "POST",
                            .url = url,
                            .headers = std::move(headers),
                            .body = std::move(body),
                            .content_type = std::move(content_type)});
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    global_init();
    if (!handle_->curl) handle_->curl = curl_easy_init();
    if (!handle_->curl) return fail("cannot start an HTTP request");
    CURL* h = handle_->curl;
    // Error texts name neither the address (it may carry keys) nor a registered secret.
    std::vector<std::string> hidden = options_.secrets;
    hidden.push_back(request.url);
    // Passes on texts that come from curl or the TLS setup, either of which could quote the
    // address.
    auto failure = [&](std::string_view text) { return fail(kelvra::redact(text, hidden)); };

    Transfer t;
    t.max_body = options_.max_body;
    t.stop = options_.stop;
    char errbuf[CURL_ERROR_SIZE] = {0};
    SList headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    const bool has_body = request.method != "GET" && request.method != "HEAD";
    if (has_body && !request.content_type.empty()) headers.add("Content-Type: " + request.content_type);
    // No "Expect: 100-continue" round trip before a body.
    if (has_body) headers.add("Expect:");

    // Drops the options of the previous request but keeps the handle's open connections.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A limit of 25 becomes 10 and -1 becomes 0; curl itself would take -1 as no limit at all.
    const long redirects = std::clamp(options_.max_redirects, 0L, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, redirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // Keeps curl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    // Refuses a response by its declared length; on_body catches a body that declares none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this line on_progress would never run and the
    // stop flag would go unread.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // A store shared between transfers would keep the test authority after the variable is gone.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
    if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (options_.direct) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (headers.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl keeps only this pointer, so the request must stay alive until the transfer ends.
        // The explicit size lets a body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        // Replaces only the method word; the fields set below are what make curl send a body.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (has_body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this call: nothing may point at this frame's locals afterwards.
    curl_easy_reset(h);
    // These checks come before `rc` because an abort from a callback also makes curl fail, with a
    // more general message.
    if (t.stopped) return fail("stopped");
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return failf("the response is larger than {} bytes", options_.max_body);
    }
    if (t.tls_error) return failure(*t.tls_error);
    // The buffer holds the more detailed message but may stay empty; then the generic text for the
    // code is used.
    if (rc != CURLE_OK) return failure(errbuf[0] ? errbuf : curl_easy_strerror(rc));

    HttpResponse r;
    r.status = status;
    r.headers = std::move(t.headers);
    r.body = std::move(t.body);
    return r;
}

Result<HttpResponse> http_get(const std::string& url, const ClientOptions& options) {
    // The client lives only for this call, so its connection is closed on return.
    HttpClient client(options);
    return client.get(url);
}

}  // namespace kelvra::net
