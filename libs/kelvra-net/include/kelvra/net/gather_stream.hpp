#pragma once
// A stream layer that can hold writes back and send them as one: put under a WebSocket, several
// queued messages leave in one write (one system call, one TLS record) instead of one each.
//
// `gather()` starts holding: every write from then on is copied and completes at once. `flush()`
// writes what was held; writes that arrive while it runs (a ping, a pong) join the held bytes, so
// nothing overtakes anything and the bytes go out in the order they were written. Afterwards writes
// pass straight through again. Everything runs on the stream's executor (a strand), like the
// WebSocket above it; flush() has one caller at a time (the connection's writer). Once a flush fails,
// every later write fails with its error.

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace kelvra::net {

template <class Next>
class GatherStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit GatherStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }
    executor_type get_executor() noexcept { return next_.get_executor(); }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return next_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, const ConstBuffers& b) {
                if (!holding_ && !flushing_ && !failed_) {
                    next_.async_write_some(b, std::move(h));
                    return;
                }
                std::size_t n = 0;
                if (!failed_) {
                    n = boost::asio::buffer_size(b);
                    const std::size_t at = held_.size();
                    held_.resize(at + n);
                    boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, n), b);
                }
                // Never complete inside the initiating call: the caller may not expect it.
                boost::asio::post(next_.get_executor(),
                                  boost::beast::bind_front_handler(std::move(h), failed_, n));
            },
            handler, buffers);
    }

    // Holds every write from now until the next flush().
    void gather() { holding_ = true; }

    // Bytes held so far.
    std::size_t held() const { return held_.size(); }

    // Writes every held byte to the next layer, then lets writes pass through again.
    boost::asio::awaitable<boost::beast::error_code> flush() {
        holding_ = false;
        flushing_ = true;
        boost::beast::error_code ec = failed_;
        while (!ec && !held_.empty()) {
            sending_.swap(held_);
            held_.clear();
            co_await boost::asio::async_write(next_, boost::asio::buffer(sending_),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            sending_.clear();
        }
        if (ec) failed_ = ec;
        // A burst is rare beside a connection's idle life: its memory goes back at once.
        held_ = {};
        sending_ = {};
        flushing_ = false;
        co_return ec;
    }

private:
    Next next_;
    std::string held_;
    std::string sending_;
    bool holding_ = false;
    bool flushing_ = false;
    boost::beast::error_code failed_;
};

// The WebSocket's closing of the connection goes to the layer below.
template <class Next>
void teardown(boost::beast::role_type role, GatherStream<Next>& stream, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, GatherStream<Next>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kelvra::net
