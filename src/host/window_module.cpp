/*
 * Wraps the SDL window in the Frontend interface the program works with and offers one C function
 * that makes it. The program calls that function with a request; it checks the interface number,
 * builds the window from the data directory and returns the adapter, or null. From then on each
 * call on the adapter goes straight to the window.
 */
#include "host/window_module.h"

#include <exception>

#include "host/frontend_window.h"

namespace orvex::host {
namespace {

// Holds the window as a member, so the two live and end together.
class WindowAdapter final : public Frontend {
  public:
    explicit WindowAdapter(WindowFrontend::Options options) : window_(std::move(options)) {}
    void present(const VideoView& view) override { window_.present(view); }
    void speaker(uint32_t hz) override { window_.speaker(hz); }
    std::optional<KeyStroke> nextKey() override { return window_.nextKey(); }
    uint8_t shiftState() override { return window_.shiftState(); }
    void addPollFds(std::vector<pollfd>& fds) override { window_.addPollFds(fds); }
    void handlePoll(const pollfd* fds, std::size_t count) override {
        window_.handlePoll(fds, count);
    }
    void tick(uint64_t) override { window_.tick(); }
    void restore() override { window_.restore(); }
    // Closing the window ends the run in order, as a signal to end does.
    bool endRequested() override { return window_.closeRequested(); }

  private:
    WindowFrontend window_;
};

}  // namespace
}  // namespace orvex::host

extern "C" __attribute__((visibility("default"))) orvex::host::Frontend* orvex_window_frontend(
    orvex::host::WindowRequest* request) {
    using namespace orvex::host;
    if (request->interface != kWindowModuleInterface) {
        // Nothing else of the request is read: its layout is another build's.
        return nullptr;
    }
    // A std::exception must not leave through the C function; its text goes into the request and
    // the caller gets null.
    try {
        WindowFrontend::Options options;
        options.dataDirectory = request->dataDirectory;
        return new WindowAdapter(std::move(options));
    } catch (const std::exception& e) {
        request->error = e.what();
        return nullptr;
    }
}
