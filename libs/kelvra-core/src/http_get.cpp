/*
 * Fetches a URL over HTTP or HTTPS with libcurl and returns the status and body, or a failure
 * text. The free get uses a fresh handle for one request, while Client keeps its handle so that
 * curl can reuse connections. Both go through perform, which sets the options, runs the transfer
 * and reads the result. The callbacks report through a Transfer on perform's stack, which tells a
 * size or stop abort from a network error.
 */
#include "kelvra/core/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kelvra::http {

namespace {

struct Transfer {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    // May be null; otherwise the flag must stay alive until the transfer ends, because on_progress
    // reads it throughout.
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before appending, so body never grows past max_body: with a limit of 10 and 8 bytes
    // held, a piece of 2 is taken and a piece of 3 ends the transfer.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // makes curl fail the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer. curl also calls this while no data arrives, so a
    // silent server does not delay a stop for long.
    if (t->stop && t->stop->load()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Response> perform(CURL* h, const std::string& url, const GetOptions& options) {
    Transfer t;
    t.max_body = options.max_body;
    t.stop = options.stop;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // curl leaves progress calls off by default; without this line on_progress would not run and
    // stop would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (options.direct) curl_easy_setopt(h, CURLOPT_PROXY, "");

    CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call; nothing may point at this frame's locals afterwards.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    // Both kinds of abort also make rc an error, so the flags are tested first to give the real
    // cause.
    if (t.stopped) return fail("stopped");
    if (t.too_large) return failf("the response is larger than {} bytes", options.max_body);
    if (rc != CURLE_OK) return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));

    Response r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.body);
    return r;
}

}  // namespace

Result<Response> get(const std::string& url, const GetOptions& options) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("cannot start an HTTP request");
    return perform(curl.get(), url, options);
}

struct Client::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

Client::Client(GetOptions options) : options_(options), handle_(std::make_unique<Handle>()) {}

Client::~Client() = default;

Result<Response> Client::get(const std::string& url) {
    global_init();
    // Made on first use; if that fails the pointer stays null and the next call tries again.
    if (!handle_->curl) handle_->curl = curl_easy_init();
    if (!handle_->curl) return fail("cannot start an HTTP request");
    return perform(handle_->curl, url, options_);
}

}  // namespace kelvra::http
