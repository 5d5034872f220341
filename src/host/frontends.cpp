/*
 * Chooses and builds the frontend for a run: the terminal, a headless screen or the window from a
 * loadable module. makeFrontend loads any script first, so a bad script or a script with the wrong
 * frontend stops the run before a screen is opened. The two adapters forward the Frontend calls to
 * a frontend object they own; the headless one also steps its script on tick and settles its
 * result in restore. openWindow gets a finished Frontend from the module's factory. A start that
 * fails gives a null pointer and a message in error.
 */
#include "host/frontends.h"

#include <dlfcn.h>

#include <cstdio>
#include <optional>
#include <system_error>

#include "host/frontend_headless.h"
#include "host/frontend_terminal.h"
#include "host/script.h"
#include "host/window_module.h"

namespace orvex::host {
namespace {

// Adds no state of its own. The constructor of term_ may throw, which is why makeFrontend builds
// this inside a try.
class TerminalAdapter final : public Frontend {
  public:
    explicit TerminalAdapter(TerminalFrontend::Options options) : term_(0, 1, std::move(options)) {}
    void present(const VideoView& view) override { term_.present(view); }
    void speaker(uint32_t hz) override { term_.speaker(hz); }
    std::optional<KeyStroke> nextKey() override { return term_.nextKey(); }
    uint8_t shiftState() override { return term_.shiftState(); }
    void addPollFds(std::vector<pollfd>& fds) override { term_.addPollFds(fds); }
    void handlePoll(const pollfd* fds, std::size_t count) override { term_.handlePoll(fds, count); }
    void onResize() override { term_.onResize(); }
    void restore() override { term_.restore(); }
    void suspend() override { term_.suspend(); }
    void resume() override { term_.resume(); }
    void onContinue() override { term_.onContinue(); }
    // A terminal that hung up sends no more keys: end the run in order.
    bool endRequested() override { return term_.inputClosed(); }

  private:
    TerminalFrontend term_;
};

// With no script, status_ stays at running: tick and restore then do nothing, the adapter never
// asks for the end, and the exit status is 0.
class HeadlessAdapter final : public Frontend {
  public:
    explicit HeadlessAdapter(std::optional<Script> script) : script_(std::move(script)) {}
    void present(const VideoView& view) override { head_.present(view); }
    void speaker(uint32_t hz) override { head_.speaker(hz); }
    std::optional<KeyStroke> nextKey() override { return head_.nextKey(); }
    uint8_t shiftState() override { return head_.shiftState(); }
    void addPollFds(std::vector<pollfd>&) override {}
    void handlePoll(const pollfd*, std::size_t) override {}
    void tick(uint64_t now) override {
        // Once the status has left running the script is not stepped again, so its failure is
        // printed once and its result cannot change.
        if (!script_ || status_ != Script::Status::running) return;
        status_ = script_->step(now, head_.view(), head_);
        if (status_ == Script::Status::failed)
            std::fprintf(stderr, "orvex: %s\n", script_->message().c_str());
    }
    // The run ends when its script has failed or has nothing more to do.
    bool endRequested() override { return script_ && status_ != Script::Status::running; }
    // A program that ends while its script is still running leaves the verdict to programEnded. A
    // failure tick has already reported is not printed again, because the status is no longer
    // running.
    void restore() override {
        if (script_ && status_ == Script::Status::running) {
            status_ = script_->programEnded();
            if (status_ == Script::Status::failed)
                std::fprintf(stderr, "orvex: %s\n", script_->message().c_str());
        }
    }
    // Has to be read after restore, which can still turn a running script into a failed one.
    int exitStatus() const override { return status_ == Script::Status::failed ? 1 : 0; }

  private:
    HeadlessFrontend head_;
    std::optional<Script> script_;
    Script::Status status_ = Script::Status::running;
};

// The window, made by its module: the first of the candidates that loads and offers the
// factory. The module is never unloaded (SDL keeps its connections to the end of the process).
std::unique_ptr<Frontend> openWindow(const HostConfig& config, std::string& error) {
    const std::string prefix = "ORVEX_FRONTEND=window: ";
    std::error_code ec;
    // The link's target gives the program's real place whatever directory it was started from; the
    // module is looked for relative to that.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = prefix + "cannot find the program's own file (/proc/self/exe): " + ec.message();
        return nullptr;
    }
    std::string tried;
    for (const auto& path : windowModuleCandidates(self)) {
        std::string reason;
        WindowFactory factory = nullptr;
        // RTLD_NOW resolves the module's functions here, so a missing one is a load error with a
        // reason and not a crash at a later call. RTLD_LOCAL keeps its symbols out of the lookups
        // of libraries loaded later.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); !module) {
            // dlerror clears its message as it returns it, so it is called once and the pointer
            // kept; it may be null.
            const char* why = dlerror();
            reason = why ? why : "cannot be loaded";
        } else if (void* symbol = dlsym(module, kWindowFactoryName); !symbol) {
            const char* why = dlerror();
            reason = why ? why : "no window factory";
        } else {
            factory = reinterpret_cast<WindowFactory>(symbol);
        }
        if (factory) {
            WindowRequest request;
            request.dataDirectory = config.dataDirectory;
            // The caller owns the window from here on. Its code, the destructor included, lies in
            // the module, so the module has to stay loaded for as long as the window exists.
            if (Frontend* window = factory(&request)) return std::unique_ptr<Frontend>(window);
            // A message means the module works but could not open a window, so the search ends
            // with that reason. A null without a message is taken as a module that does not match,
            // and the next candidate is tried.
            if (!request.error.empty()) {
                error = prefix + request.error;
                return nullptr;
            }
            reason = "made by another build of ORVEX";
        }
        // dlerror names the file itself, mostly.
        if (reason.rfind(path.string(), 0) != 0) reason = path.string() + ": " + reason;
        if (!tried.empty()) tried += "; ";
        tried += reason;
    }
    error = prefix + "cannot load the window module (" + tried + ")";
    return nullptr;
}

}  // namespace

// The order is the order of preference. For /opt/bin/orvex the module is looked for in /opt/bin,
// then in /opt/lib/orvex. The paths are not checked for existence here.
std::vector<std::filesystem::path> windowModuleCandidates(
    const std::filesystem::path& programFile) {
    const auto dir = programFile.parent_path();
    return {dir / kWindowModuleFile, dir.parent_path() / "lib" / "orvex" / kWindowModuleFile};
}

std::unique_ptr<Frontend> makeFrontend(const HostConfig& config, uint16_t quitKey,
                                       std::string& error) {
    std::optional<Script> script;
    if (!config.scriptPath.empty()) {
        if (config.frontend != FrontendKind::headless) {
            error = "ORVEX_SCRIPT: a script drives a headless run (set ORVEX_FRONTEND=headless)";
            return nullptr;
        }
        try {
            script = Script::load(config.scriptPath, quitKey);
        } catch (const std::exception& e) {
            error = std::string("ORVEX_SCRIPT: ") + e.what();
            return nullptr;
        }
    }
    if (config.frontend == FrontendKind::headless)
        return std::make_unique<HeadlessAdapter>(std::move(script));
    // The window reports its failure through error; the terminal below throws, and the catch turns
    // that into the same form.
    if (config.frontend == FrontendKind::window) return openWindow(config, error);
    try {
        TerminalFrontend::Options options;
        options.pictureDirectory = config.dataDirectory;
        options.sixel = config.sixel;
        return std::make_unique<TerminalAdapter>(std::move(options));
    } catch (const std::exception& e) {
        error = std::string("cannot use this terminal: ") + e.what();
        return nullptr;
    }
}

// Hands out the address without calling it, so the caller can install it before any crash happens.
void (*emergencyRestoreHook())() {
    return &TerminalFrontend::emergencyRestore;
}

}  // namespace orvex::host
