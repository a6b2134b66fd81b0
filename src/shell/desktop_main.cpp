#include "shell/desktop_main.h"

#include "commands/dispatcher.h"
#include "device/device.h"
#include "device/hid_backend.h"
#include "shell/app_config.h"
#include "shell/aspect.h"
#include "shell/main_window.h"
#include "shell/neighbours.h"
#include "shell/shell_window_ops.h"
#include "shell/startup_launch.h"
#include "webview/single_instance.h"
#include "webview/webview.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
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

struct SecondStarts {
    webview::App* app;
    webview::SingleInstance* instance;
};

gboolean on_second_start(gint, GIOCondition, gpointer data) {
    auto* starts = static_cast<SecondStarts*>(data);
    if (auto handoff = starts->instance->accept_one()) {
        on_second_instance(*starts->app, handoff->argv, handoff->cwd);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int desktop_main(int argc, char** argv, const webview::PackedPage& page) {
    return desktop_main(argc, argv, page, apply_staged_update);
}

int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step) {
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
    device::HidState hid(device::hidapi_backend());
    AspectWindowState aspect;
    commands::TaskRunner tasks;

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
    auto instance = webview::single_instance_acquire(config.identifier, {all_args, working_folder()});
    if (!instance) {
        write_line("Velko Helmdeck baslatilamadi: " + instance.message());
        return 101;
    }
    if (instance->handed_over) return 0;

    webview::AppHandlers handlers;
    webview::App* app_ref = nullptr;
    std::optional<ShellWindowOps> window_ops;
    std::optional<commands::CommandContext> dispatch;
    handlers.command = [&](webview::CommandCall call) {
        auto reply = std::move(call.reply);
        return commands::dispatch_command(
            *dispatch, commands::make_call(std::move(call.command), call.args_json, std::move(call.window_label),
                                           [reply](commands::CommandReply answer) {
                                               reply(answer.ok, json::to_compact(answer.value));
                                           }));
    };
    handlers.ready = [start_flag](webview::App& app) { return setup_main_window(app, start_flag); };
    handlers.close_requested = [](webview::Window& window) { handle_close_request(window); };
    auto app = webview::App::create(config.settings, std::move(handlers));
    if (!app) {
        write_line("Velko Helmdeck baslatilamadi: " + app.message());
        return 101;
    }
    app_ref = app->get();
    window_ops.emplace(*app_ref, aspect);
    dispatch.emplace(commands::CommandContext{hid, *window_ops, tasks,
                                              [](std::function<void()> fn) { webview::App::post(std::move(fn)); },
                                              commands::CommandEnvironment::production()});
    SecondStarts starts{app_ref, instance->primary.get()};
    g_unix_fd_add(instance->primary->fd(), G_IO_IN, on_second_start, &starts);

    // 7. The event loop; windows are created hidden, then the setup step runs.
    return app_ref->run();
}

}  // namespace velko::shell
