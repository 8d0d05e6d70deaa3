/*
 * Carries a parsed command through start-up. Explorer commands are answered directly. A launch
 * derives the instance names from the state folder, then either hands its request to a running
 * instance through acquire_or_hand_over or becomes the first instance with start_first_instance
 * and opens the window. Every failure leaves through fatal_exit, which writes to standard error,
 * shows a message box or the installed handler, and ends the process without clean-up. The
 * instance lock travels from acquire_or_hand_over into the IpcServer, and the server, with this
 * start's request, goes on into the app creator.
 */
#include "main/run.hpp"

#include <fmt/format.h>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/window.hpp"
#include "explorer_menu/explorer_menu.hpp"
#include "launch/state.hpp"
#include "platform/entry.hpp"
#include "platform/folders.hpp"
#include "ui/icons.hpp"

namespace velko::entry {

namespace {

using Clock = std::chrono::steady_clock;

// A function-local static holds the replacement handler; while it is empty the platform's message
// box is used.
std::function<void(std::string_view, bool)>& box_handler() {
  static std::function<void(std::string_view, bool)> h;
  return h;
}


void print_line(std::FILE* f, std::string_view text) {
#ifdef _WIN32
  // The text's own line feeds, not the console's CR LF.
  std::fflush(f);
  // The flush before the switch writes out anything buffered under the old mode first.
  _setmode(_fileno(f), _O_BINARY);
#endif
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  // Flushed after each line so the text is out before a following std::_Exit, which flushes no
  // streams.
  std::fflush(f);
}

}  // namespace

void set_message_box_handler(std::function<void(std::string_view, bool)> handler) {
  box_handler() = std::move(handler);
}

// An installed handler replaces the box completely, so is_error then reaches only the handler.
void show_message_box(std::string_view text, bool is_error) {
  if (box_handler())
    box_handler()(text, is_error);
  else
    platform::message_box(text, is_error);
}

void fatal_exit(int code, std::string_view message) {
  print_line(stderr, message);
  show_message_box(message, true);
  // stdout is flushed by hand because std::_Exit runs no destructors or atexit handlers; stderr
  // was already flushed by print_line.
  std::fflush(stdout);
  std::_Exit(code);
}

Result<std::string> run_explorer_command(LaunchCommand::Kind kind) {
  using K = LaunchCommand::Kind;
  if (kind == K::ExplorerRegister) {
    if (Status st = explorer_menu::register_explorer(); !st)
      return fail("Не удалось включить интеграцию с Проводником. " + st.error());
    return std::string("Интеграция Velko с Проводником включена.");
  }
  if (kind == K::ExplorerUnregister) {
    if (Status st = explorer_menu::unregister_explorer(); !st)
      return fail("Не удалось отключить интеграцию с Проводником. " + st.error());
    return std::string("Интеграция Velko с Проводником отключена.");
  }
  // Any kind other than register and unregister falls through to this status check.
  auto exe = explorer_menu::current_exe_path();
  if (!exe) return fail("Не удалось проверить интеграцию с Проводником. " + exe.error());
  auto state = explorer_menu::explorer_state(*exe);
  if (!state) return fail("Не удалось проверить интеграцию с Проводником. " + state.error());
  switch (*state) {
    case explorer_menu::IntegrationState::Disabled:
      return std::string("Интеграция Velko с Проводником отключена.");
    case explorer_menu::IntegrationState::Enabled:
      return std::string("Интеграция Velko с Проводником включена.");
    // NeedsRepair leaves the switch and gets the text asking the user to register again.
    case explorer_menu::IntegrationState::NeedsRepair:
      break;
  }
  return std::string("Интеграция Velko с Проводником требует восстановления. Запустите velko.exe --explorer-register.");
}

Result<SingleInstance> acquire_or_hand_over(const launch::InstanceNames& names, const launch::LaunchRequest& request,
                                            const launch::IpcTimeouts& t) {
  const auto id = launch::new_token();
  // This fails the start even when no other instance is running, since it comes before the lock is
  // tried.
  if (!id) return fail("Системный источник случайных чисел недоступен.");
  launch::LaunchRequest absolute = request;
  // Paths are made absolute on a copy, so a running instance with another working folder resolves
  // them the same way; the caller's request is left unchanged.
  launch::make_paths_absolute(absolute);
  Clock::time_point deadline{};
  // Encoded once, when an instance is found running and before any attempt
  // connects: the server's time runs from the connection, and a large Join
  // takes a while to encode. The 5 s for the hand-over start after it.
  std::optional<std::vector<std::uint8_t>> frame;
  for (;;) {
    // The lock is tried on every pass, so if the running instance quits during the retries, this
    // start takes the lock and becomes the first.
    platform::LockAttempt a = platform::acquire_instance_lock(names.mutex);
    if (a.lock) return SingleInstance{std::move(a.lock)};
    // Not acquired and not held elsewhere means the lock call itself failed; its code goes into
    // the message.
    if (!a.held_elsewhere)
      return fail(fmt::format("Не удалось проверить единственный экземпляр Velko. Код {}.", a.error));
    if (!frame) {
      // The frame carries an empty Token and this start's id.
      auto encoded = launch::encode_request(absolute, launch::Token{}, *id);
      if (!encoded) return fail(encoded.error());
      frame = std::move(encoded).value();
      // The deadline is set from the first time another instance is seen, after encoding, with
      // t.client_total as the whole budget.
      deadline = Clock::now() + t.client_total;
    }
    const launch::HandOverResult r = launch::hand_over_once(names.pipe, names.state_file, *frame, t, deadline);
    // Handed over: the returned SingleInstance has no lock, which run takes as the end of this
    // start.
    if (r.outcome == launch::HandOverOutcome::HandedOver) return SingleInstance{};
    if (r.outcome == launch::HandOverOutcome::Fatal) return fail(r.message);
    const auto now = Clock::now();
    if (now >= deadline)
      return fail("Velko уже запущен, но не отвечает на запросы. Закройте его и попробуйте снова.");
    // Sleeps the retry interval, cut short to the time left; for example, a 20 ms interval with 12
    // ms left sleeps 12 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(t.retry_interval, deadline - now));
  }
}

Result<std::unique_ptr<launch::IpcServer>> start_first_instance(std::unique_ptr<platform::InstanceLock> lock,
                                                                const launch::InstanceNames& names, bool owner_only,
                                                                const launch::IpcTimeouts& t) {
  // Each failure after this undoes the earlier steps: the pipe name is released, and once the
  // state file is published it is removed too.
  auto pipe = launch::create_pipe(names.pipe, true);
  if (!pipe) return pipe.failure();
  const auto token = launch::new_token();
  if (!token) {
    platform::release_pipe_name(names.pipe);
    return fail("Системный источник случайных чисел недоступен.");
  }
  auto shared = std::make_shared<launch::IpcShared>();
  shared->token = *token;
  if (Status st = launch::publish_state_file(names.state_file, *token, owner_only); !st) {
    platform::release_pipe_name(names.pipe);
    return fail("Не удалось подготовить приём запросов Velko. " + st.error());
  }
  // The pipe is moved into the thread, and the shared state carries the token to it.
  auto thread = launch::spawn_ipc_thread(names.pipe, t, shared, std::move(pipe).value());
  if (!thread) {
    // The state file is deleted only while it still holds this start's token; a file holding any
    // other token is left in place.
    if (auto held = launch::read_state_token(names.state_file); held && *held == *token)
      (void)platform::delete_file(names.state_file);
    platform::release_pipe_name(names.pipe);
    return fail("Не удалось запустить приём запросов Velko. " + thread.error());
  }
  // The IpcServer takes the lock, so the first instance keeps it for as long as the server lives.
  return std::make_unique<launch::IpcServer>(std::move(lock), names.state_file, std::move(shared),
                                             std::move(thread).value(), *token, names.pipe);
}

Result<std::unique_ptr<app::FrameHooks>> make_app(app::CreationContext& ctx, std::unique_ptr<launch::IpcServer> server,
                                                  std::optional<launch::LaunchRequest> request) {
  // On failure the server goes with the creator, and so does its state file.
  return app::make_app_creator(std::move(server), std::move(request))(ctx);
}

void run(const LaunchCommand& command, const RunOptions& options) {
  // Explorer commands never touch the instance lock or the window: the text goes to stdout and a
  // box, then run returns.
  if (command.kind != LaunchCommand::Kind::Launch) {
    auto text = run_explorer_command(command.kind);
    if (!text) fatal_exit(kExitRunError, text.error());
    print_line(stdout, *text);
    show_message_box(*text, false);
    return;
  }

  const launch::StateFolder folder = launch::state_folder();
  // The instance key is the 64-bit FNV-1a hash of the key text for the state folder, and every
  // instance name is derived from the folder and that key.
  const std::uint64_t key = launch::fnv1a64(launch::current_key_text(folder.path));
  const launch::InstanceNames names = launch::instance_names(folder.path, key);
#ifdef _WIN32
  // owner_only is passed to publish_state_file; on Windows it is set only when the state folder
  // lies in the temp area.
  const bool owner_only = folder.in_temp;
#else
  // The socket and the lock live in the launch folder: it is always the owner's alone.
  const bool owner_only = true;
  if (Status st = launch::prepare_launch_folder(launch::launch_folder(folder.path), true); !st)
    fatal_exit(kExitRunError, "Не удалось запустить Velko. " + st.error());
#endif

  // With no argument at all, the running instance still receives an empty request.
  const launch::LaunchRequest to_hand_over = command.request.value_or(launch::LaunchRequest{});
  auto single = acquire_or_hand_over(names, to_hand_over, options.timeouts);
  if (!single) fatal_exit(kExitRunError, "Не удалось запустить Velko. " + single.error());
  // No lock means the request was handed over; the process ends normally with nothing else done.
  if (!single->lock) return;  // handed over

  auto server = start_first_instance(std::move(single->lock), names, owner_only, options.timeouts);
  if (!server) fatal_exit(kExitRunError, "Не удалось запустить Velko. " + server.error());

  // The built-in icon always decodes in a sound build; when it does not, the build is broken.
  const auto icon = ui::decode_window_icon(ui::window_icon_png());
  if (!icon) fatal_exit(kExitRunError, icon.error());

  Status window;
  if (options.open_window) {
    // A supplied runner takes the server and request in place of the real window, and its Status
    // becomes the result.
    window = options.open_window(std::move(server).value(), command.request);
  } else {
    // The creator runs once; what it does not take is dropped with it.
    auto held_server = std::make_shared<std::unique_ptr<launch::IpcServer>>(std::move(server).value());
    auto held_request = std::make_shared<std::optional<launch::LaunchRequest>>(command.request);
    auto creation_error = std::make_shared<std::string>();
    // The shared holders let the lambda be copied while the server and request are still moved out
    // on its single run. creation_error keeps the creator's reason for use after the window
    // returns.
    const int code = app::run_main_window([held_server, held_request, creation_error](app::CreationContext& ctx) {
      auto made = make_app(ctx, std::move(*held_server), std::move(*held_request));
      if (!made) *creation_error = made.error();
      return made;
    }, *icon);
    // If the creator never ran, the server is destroyed here, before any fatal_exit that would
    // skip its destructor.
    held_server->reset();
    // A nonzero code with no recorded reason gets the generic text.
    if (code != 0) window = fail(creation_error->empty() ? std::string("Окно не создано.") : *creation_error);
  }
  if (!window) fatal_exit(kExitRunError, "Не удалось открыть окно Velko. " + window.error());
}

void parse_args(int argc, char** argv, const RunOptions& options) {
  const std::vector<platform::OsString> args = platform::process_arguments(argc, argv);
  auto command = parse_command_line(args);
  // A command-line failure exits with kExitUsage; failures inside run use kExitRunError.
  if (!command) fatal_exit(kExitUsage, command.error());
  run(*command, options);
}

}  // namespace velko::entry
