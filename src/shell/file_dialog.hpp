#pragma once
// The desktop's open-file dialog as the program uses it, modal to the window of the web view
// that asked. The dialog lives on the GTK main thread; a command's task waits for the choice
// as an asynchronous wait and holds no lock meanwhile.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::shell {

// The error a command gets when the web view that sent it is not the whole content of a
// window of its own.
inline constexpr std::string_view kNotOwnWindow = "the command did not come from a window of its own";

// The window whose whole content is the web view of `label`, else `kNotOwnWindow`. Main
// thread only.
Result<GtkWindow*> caller_window(App& app, const std::string& label);

// One filter of the dialog: a shown name and extensions without the dot (matched without
// regard to ASCII case).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogAsk {
  std::string title;
  std::vector<DialogFilter> filters;  // none: every file is offered
  bool several = false;               // several files may be chosen at once
};

// The chosen files in the dialog's order; empty when the dialog was closed without a choice.
using DialogChoice = Result<std::vector<std::filesystem::path>>;

// Opens the dialog for existing files, modal to the window of `label` (its error when that is
// not a window of its own), and calls `done` once on the main thread with the choice. Main
// thread only.
void file_dialog_open(App& app, const std::string& label, const FileDialogAsk& ask,
                      std::function<void(DialogChoice)> done);

// Runs `file_dialog_open` on the main thread through `post_to_main` and resumes the awaiting
// coroutine on its own executor with the choice. An error when the main loop ended before
// the dialog answered.
inline boost::asio::awaitable<DialogChoice> file_dialog_pick(App& app, std::string label, FileDialogAsk ask) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(DialogChoice)>(
      [&app](auto handler, std::string label, FileDialogAsk ask) {
        using Handler = decltype(handler);
        // Answers the coroutine exactly once: with the choice, or with an error when the job
        // or the dialog went away unanswered.
        struct Once {
          Handler h;
          bool done = false;
          explicit Once(Handler&& handler) : h(std::move(handler)) {}
          void answer(DialogChoice choice) {
            if (done) return;
            done = true;
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::post(ex, [h = std::move(h), choice = std::move(choice)]() mutable {
              std::move(h)(std::move(choice));
            });
          }
          ~Once() { answer(fail("the program is closing")); }
        };
        auto once = std::make_shared<Once>(std::move(handler));
        app.post_to_main([&app, once, label = std::move(label), ask = std::move(ask)]() mutable {
          file_dialog_open(app, label, ask, [once](DialogChoice choice) { once->answer(std::move(choice)); });
        });
      },
      boost::asio::use_awaitable, std::move(label), std::move(ask));
}

}  // namespace melvok_desktop::shell
