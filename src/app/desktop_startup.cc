/*
 * Brings the desktop program up, runs its window and takes it down again, all on the thread that
 * calls RunDesktop. The runtime is opened first; the App, the method registry and the HTML handler
 * are then built on its services and handed to the shell, whose Run returns once the window has
 * closed or failed. Each of these objects goes to KeepAlive as it is made, so shut-down relies on
 * explicit Close calls, not on destructors. One flag, set from a runtime hook, decides whether an
 * exception becomes a crash log or is rethrown.
 */
#include "app/desktop_startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_methods.h"
#include "app/local_html.h"
#include "app/method_registry.h"
#include "common/console.h"
#include "common/filepath.h"
#include "common/no_destructor.h"
#include "log/crash.h"
#include "log/logger.h"
#include "service/runtime.h"

namespace veltrane::app {
namespace {

// Writes by length because a string_view need not end in a null byte, and flushes so that the line
// is out even if the process dies right after.
void PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintErrorLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// What the desktop built stays alive until the process ends: call threads of the window and
// the services' own threads may still hold it after the window closed.
void KeepAlive(std::shared_ptr<void> object) {
  static std::mutex mu;
  // NoDestructor keeps the list from being torn down at exit, which would otherwise release the
  // objects while threads may still use them.
  static common::NoDestructor<std::vector<std::shared_ptr<void>>> kept;
  std::lock_guard lock(mu);
  kept->push_back(std::move(object));
}

}  // namespace

WindowOptions DesktopWindowOptions(const std::string& data_dir) {
  WindowOptions w;
  w.title = "Veltrane";
  w.width = 1280;
  w.height = 800;
  w.frameless = true;
  // Opaque: a transparent window would need a compositor, and the colour only shows before the first paint.
  w.background = Rgba{27, 38, 54, 255};
  // The browser's files sit inside the data folder, so separate data folders do not share them.
  w.user_data_dir = common::filepath::Join({data_dir, "webview2"});
  return w;
}

int RunDesktop(const DesktopStartupOptions& options) {
  common::SetConsoleNoticeTarget(common::ConsoleTarget::kStdout);
  PrintLine("[DEBUG] 启动GUI模式");
  const std::string data_dir = service::DataDirFor(options.environment, service::RuntimeKind::kDesktop);
  PrintLine(fmt::format("[DEBUG] 数据目录: {}", data_dir));
  const std::string exe_dir = service::executableDir(options.environment);

  // Stays false until the runtime reports its data folder. The hook below holds this local and
  // data_dir by reference although the runtime outlives this function, so it must fire only while
  // RunDesktop is running.
  bool recovery_armed = false;
  // The crash file shows where a failure happened: a thrown failure's stack is kept at the throw,
  // and a fatal signal writes its own file.
  struct ThrowStacksKept {
    // Runs on each return and on a rethrow, whether or not the hook ever switched the keeping on.
    ~ThrowStacksKept() { log::KeepThrowStacks(false); }
  } throw_stacks_kept;
  auto runtime_owner = std::make_shared<service::Runtime>(data_dir, service::RuntimeKind::kDesktop,
                           service::RuntimeHooks{
                               .after_data_dir =
                                   [&recovery_armed, &data_dir] {
                                     recovery_armed = true;
                                     log::KeepThrowStacks(true);
                                     log::InstallFatalSignalCrashLog(data_dir);
                                   },
                               .before_logger = [] { PrintLine("[DEBUG] 初始化日志模块..."); },
                               .after_logger =
                                   [] {
                                     PrintLine("[DEBUG] 日志模块初始化成功");
                                     log::GetLogger()->Info("应用程序启动");
                                   },
                               .on_shutdown_step = options.on_shutdown_step,
                           });
  // Kept before Open, so the failed-open return also leaves the runtime alive.
  KeepAlive(runtime_owner);
  service::Runtime& runtime = *runtime_owner;

  try {
    if (auto opened = runtime.Open(); !opened) {
      PrintLine(opened.error().message());
      runtime.Close();
      // Reported only if the hook ran; an earlier failure has no crash recovery to end.
      if (recovery_armed && options.on_shutdown_step) options.on_shutdown_step("CrashRecovery");
      return 0;
    }

    std::shared_ptr<App> app = NewApp(runtime.env(), runtime.projectService, runtime.docService, runtime.checkService,
                                      runtime.reportService, runtime.biddingFilterService, data_dir, exe_dir,
                                      runtime.imageCrypto);
    KeepAlive(app);
    auto registry = std::make_shared<MethodRegistry>();
    KeepAlive(registry);
    // Registered methods capture the App by reference, so it must live as long as the registry
    // does.
    RegisterAppMethods(*registry, *app);
    auto html_handler = std::make_shared<LocalHtmlHandler>(NewLocalHtmlHandler(*app->htmlServeState));
    KeepAlive(html_handler);

    PrintLine("[DEBUG] 创建桌面窗口应用 (WebKitGTK)...");
    std::shared_ptr<Shell> shell = options.make_shell();
    KeepAlive(shell);
    auto ran = shell->Run(DesktopWindowOptions(data_dir), *registry,
                          [html_handler](const HttpRequest& request) { return html_handler->ServeHTTP(request); });
    // A window that could not run is reported on both streams, then takes the ordinary shut-down
    // and still returns 0.
    if (!ran) {
      PrintLine(fmt::format("[DEBUG] 桌面窗口运行失败: {}", ran.error().message()));
      PrintErrorLine(fmt::format("Error: {}", ran.error().message()));
    } else {
      PrintLine("[DEBUG] 桌面窗口已关闭");
    }
    runtime.Close();
  } catch (...) {
    // Before the data folder is ready there is no place for a crash file, so the exception goes on
    // to the caller.
    if (!recovery_armed) throw;
    // Taken first: the shut-down steps may throw and catch on this thread too.
    const std::string stack = log::LastThrowStack();
    const std::string failure = log::FailureText(std::current_exception());
    runtime.Close();
    if (options.on_shutdown_step) options.on_shutdown_step("CrashRecovery");
    if (stack.empty()) {
      log::WriteCrashLog(data_dir, failure);
    } else {
      log::WriteCrashLog(data_dir, failure, stack);
    }
    log::GetLogger()->LogPanicAndExit(failure, stack);
  }
  if (options.on_shutdown_step) options.on_shutdown_step("CrashRecovery");
  return 0;
}

}  // namespace veltrane::app
