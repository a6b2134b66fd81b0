#include "shell/desktop_main.h"

#include "commands/dispatcher.h"
#include "device/device.h"
#include "device/hid_backend.h"
#include "shell/app_config.h"
#include "shell/app_update_startup.h"
#include "shell/aspect.h"
#include "shell/main_window.h"
#include "shell/shell_window_ops.h"
#include "shell/startup_launch.h"
#include "webview/single_instance.h"
#include "webview/webview.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velko::shell {

namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;

void write_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

struct ContextJob {
    const webview::PackedPage* page;
    std::optional<Result<AppConfiguration>> result;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    job->result.emplace(build_app_configuration(*job->page));
    return nullptr;
}

std::string working_folder() {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
    return {};
}

// What the command handler and its tasks reach. Made once and never destroyed: a task still running
// when the program ends must find all of it intact, and nothing waits for such a task.
struct CommandParts {
    device::HidState hid{device::hidapi_backend()};
    AspectWindowState aspect;
    commands::TaskRunner tasks;
    std::optional<ShellWindowOps> window_ops;
    std::optional<commands::CommandContext> context;
};

// The end of the running program, in this order:
//   1. the windows leave the screen;
//   2. the single-instance socket's name goes, so a new start waits for the lock instead of
//      handing over to this process;
//   3. standard output and standard error are flushed;
//   4. the process ends with `code` at once, which releases the lock.
// Tasks still in flight are abandoned where they are (every file they write is replaced whole, so
// none is left half-written), and so are the application and the command parts: nothing is
// destroyed under a task.
[[noreturn]] void end_program(webview::App& app, webview::SingleInstance& instance, int code) {
    app.close_windows();
    instance.remove_socket_name();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int desktop_main(int argc, char** argv, const webview::PackedPage& page) {
    return desktop_main(argc, argv, page, apply_staged_update);
}

int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step) {
    return desktop_main(argc, argv, page, staged_update_step, commands::CommandEnvironment::production());
}

int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step,
                 commands::CommandEnvironment environment) {
    // 1. The start flag, from the arguments after the program path.
    std::vector<std::string> all_args(argv, argv + argc);
    const bool start_flag = start_flag_from_argv(all_args);

    // 2. Staged update.
    {
        auto folder = maintenance_folder();
        auto applied = folder ? staged_update_step(folder.value()) : Result<bool>(folder.error());
        if (applied && applied.value()) return 0;
        if (!applied) write_line("Velko app update apply atlandı: " + applied.message());
    }

    // 3. Start at log-on.
    {
        auto folder = maintenance_folder();
        auto applied = folder ? start_at_login_apply(folder.value()) : Result<bool>(folder.error());
        if (!applied) write_line("Velko Windows başlangıç tercihi uygulanamadı: " + applied.message());
    }

    // 4. Shared state: the device, then the window's aspect state; the command handler's task runner.
    auto owned_parts = std::make_unique<CommandParts>();

    // 5. The application context on its own thread with an 8 MiB stack.
    ContextJob job{&page, std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, build_context, &job) != 0) {
        write_line("unable to create thread with 8MiB stack");
        return 101;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        write_line("Velko Helmdeck uygulama bağlamı oluşturulamadı: " +
                   (job.result ? job.result->message() : std::string("bilinmeyen hata")));
        return 101;
    }
    AppConfiguration config = std::move(job.result->value());

    // 6. Build the application; a later start hands over here and ends.
    auto place = webview::single_instance_place(config.identifier, platform::system_environment());
    auto instance = place ? webview::single_instance_acquire(place.value(), {all_args, working_folder()})
                          : Result<webview::SingleInstanceOutcome>(place.error());
    if (!instance) {
        write_line("Velko Helmdeck baslatilamadi: " + instance.message());
        return 101;
    }
    if (instance->handed_over) return 0;

    CommandParts* parts = owned_parts.release();  // see CommandParts
    webview::AppHandlers handlers;
    handlers.command = [parts](webview::CommandCall call) {
        auto reply = std::move(call.reply);
        return commands::dispatch_command(
            *parts->context, commands::make_call(std::move(call.command), std::move(call.args), std::move(call.window_label),
                                                 [reply](commands::CommandReply answer) {
                                                     reply(answer.ok, json::to_compact(answer.value));
                                                 }));
    };
    handlers.ready = [start_flag](webview::App& app) { return setup_main_window(app, start_flag); };
    handlers.close_requested = [](webview::Window& window) { handle_close_request(window); };
    auto created = webview::App::create(config.settings, std::move(handlers));
    if (!created) {
        write_line("Velko Helmdeck baslatilamadi: " + created.message());
        return 101;
    }
    // Lives until the process ends, like the command parts that reach it.
    webview::App& app = *created->release();
    parts->window_ops.emplace(app, parts->aspect);
    parts->context.emplace(commands::CommandContext{parts->hid, *parts->window_ops, shell::startup_ops(), parts->tasks,
                                                    [](std::function<void()> fn) { webview::App::post(std::move(fn)); },
                                                    std::move(environment)});
    // Hand-offs are read off the main thread, so a later start that stalls never holds the window.
    instance->primary->serve([&app](webview::Handoff handoff) {
        webview::App::post([&app, handoff = std::move(handoff)] { on_second_instance(app, handoff.argv, handoff.cwd); });
    });

    // 7. The event loop; windows are created hidden, then the setup step runs. Its end is the
    //    program's end.
    end_program(app, *instance->primary, app.run());
}

}  // namespace velko::shell
