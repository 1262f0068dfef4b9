// The chat view of the real program, through the end-to-end host, with the development
// service's simulated phones on the other side: the computer is linked to Sam's phone through
// its page, the chat with Ada is opened from the list, and everything is then done as a person
// does it on the page (clicks, keys, the message menu, the composer), while Ada's simulated
// phone answers and its History tells what reached it. Sending follows Ada's receipts; an edit,
// a delete for everyone, reactions and a quoted reply arrive on her phone; her reactions,
// stickers, places and link previews draw here.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "service/devservice_process.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Put before every script below: ways to find and describe the open chat's messages and to
// work the composer and the message menu as a person would.
constexpr const char* kPrelude = R"JS(
const rows = () => Array.from(document.querySelectorAll('#thread .msg[data-id]'));
const byId = (id) => rows().find((r) => r.dataset.id === id) || null;
const textOf = (r) => { const t = r.querySelector('.msg-text'); return t ? t.textContent : ''; };
const byText = (words) => rows().filter((r) => textOf(r).includes(words)).pop() || null;
const describe = (r) => r && {
  id: r.dataset.id, kind: r.dataset.kind, text: textOf(r), all: r.textContent,
  status: (() => { const s = r.querySelector('.msg-status[data-status]'); return s ? s.dataset.status : ''; })(),
  edited: !!r.querySelector('.msg-edited'),
  chips: Array.from(r.querySelectorAll('.msg-reactions .chip[data-emoji]')).map((c) => c.dataset.emoji),
  quote: (() => { const q = r.querySelector('.msg-quote'); return q ? q.textContent : null; })(),
};
// What scrolls the list: #thread itself or the nearest ancestor of it that scrolls.
const scroller = () => {
  const thread = document.getElementById('thread');
  for (let n = thread; n && n !== document.body; n = n.parentElement) {
    const o = getComputedStyle(n).overflowY;
    if ((o === 'auto' || o === 'scroll') && n.scrollHeight > n.clientHeight) return n;
  }
  return thread;
};
const inView = (r) => {
  if (!r) return false;
  const a = r.getBoundingClientRect(), b = scroller().getBoundingClientRect();
  return a.bottom > b.top && a.top < b.bottom;
};
const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
const until = async (test, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((d) => setTimeout(d, 50))) {
    const v = test();
    if (v) return v;
  }
  return null;
};
// The message menu of a row, by its ⋯ button (or a right click where the row shows none).
const menuOf = async (r) => {
  r.scrollIntoView({ block: 'center' });
  await frame();
  const more = r.querySelector('.msg-more');
  if (more) more.click();
  else {
    const box = r.getBoundingClientRect();
    r.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
      clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));
  }
  return until(() => document.querySelector('#msg-menu[role="menu"]'), 3000);
};
const field = () => document.getElementById('compose-text');
const typeIn = (text) => {
  const f = field();
  f.focus();
  f.value = text;
  f.setSelectionRange(text.length, text.length);
  f.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }));
};
const pressEnter = () => field().dispatchEvent(new KeyboardEvent('keydown',
  { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true }));
)JS";

std::string script(const std::string& body) { return std::string(kPrelude) + body; }

std::string js_text(const std::string& text) { return json(text).dump(); }

std::string fresh(const std::string& words) { return words + " " + std::to_string(std::random_device{}() % 1000000); }

// The record of `id` in a device's History, or null.
json record_of(const json& history, const std::string& id) {
  if (!history.is_object() || !history["messages"].is_array()) return nullptr;
  for (const auto& r : history["messages"]) {
    if (r.is_object() && r.value("id", "") == id) return r;
  }
  return nullptr;
}

// The newest record of the chat whose text holds `words`, or null.
json record_with(const json& history, const std::string& chat, const std::string& words) {
  json found;
  if (!history.is_object() || !history["messages"].is_array()) return found;
  for (const auto& r : history["messages"]) {
    if (r.is_object() && r.value("conversationId", "") == chat && r.value("text", "").find(words) != std::string::npos) {
      found = r;
    }
  }
  return found;
}

class ChatPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
    service_.emplace(std::filesystem::path{}, 2, std::vector<std::string>{"--sim"});
    service_->use();
    const json world = melvok_test::sim_world(*service_);
    ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
    phone_ = world["people"]["sam"]["deviceId"].get<std::string>();
    sam_ = world["people"]["sam"]["userId"].get<std::string>();
    ada_ = world["people"]["ada"]["deviceId"].get<std::string>();
    ada_user_ = world["people"]["ada"]["userId"].get<std::string>();
    chat_ = world["chats"]["ada"].get<std::string>();

    session_.emplace();
    host_.emplace(*session_, *service_);
    const std::string linked = melvok_test::link_through_page(*host_, *service_, phone_, "chat");
    ASSERT_EQ(linked, "");
    const std::string token = melvok_test::program_token(*service_);
    ASSERT_FALSE(token.empty()) << "the linked program uploaded no key packages";
    ASSERT_GE(melvok_test::other_devices_until(*service_, token, chat_, sam_, phone_, 1, 60s), 1)
        << "the phone did not bring the computer into the chat with Ada within 60 s";

    // After linking the focus waits in the chat list, so Enter there opens a chat.
    auto focus = eval_until("const a = document.activeElement; return a && a.id === 'list-box' ? a.id : false;", 10s);
    EXPECT_TRUE(focus.ok) << eval("const a = document.activeElement; return a ? a.tagName + '#' + a.id + '.' + a.className : null;").value.dump();

    // The chat with Ada, opened from the list by a click on her row.
    auto opened = eval_until(R"JS(
const list = Melvok.app.region('list');
const row = list && Array.from(list.querySelectorAll('[role="option"]')).find((r) => (r.textContent || '').includes('Ada'));
if (!row) return false;
row.click();
const chat = document.getElementById('chat');
return !!chat && chat.dataset.conversation === )JS" + js_text(chat_) + " && !!document.getElementById('compose-text');",
                             20s);
    ASSERT_TRUE(opened.ok && opened.value == true) << "the chat with Ada did not open from her row (" << opened.error
                                                   << "); the host's log:\n"
                                                   << host_->log_tail();

    // Ada writes; once her message shows here the computer holds the chat's group, so what
    // it sends from now on reaches her.
    ada_words_ = fresh("Ada says hello");
    ada_message_ = phone_send(json{{"v", 1}, {"type", "text"}, {"text", ada_words_}});
    auto shown = eval_until("return describe(byText(" + js_text(ada_words_) + "));", 60s);
    ASSERT_TRUE(shown.ok && shown.value.is_object()) << "Ada's message did not come into the open chat within 60 s ("
                                                     << shown.error << "); it shows:\n"
                                                     << shown_rows() << "\nthe host's log:\n"
                                                     << host_->log_tail();
    ada_row_ = shown.value.value("id", "");
    ASSERT_FALSE(ada_row_.empty());
  }

  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->driver().page_events(), json::array()) << "the page met a policy violation or a script error";
      EXPECT_FALSE(host_->ended()) << "the host ended:\n" << host_->log_tail();
    }
  }

  melvok_test::DriverAnswer eval(const std::string& body) { return host_->driver().eval(script(body)); }
  melvok_test::DriverAnswer eval_until(const std::string& body, std::chrono::milliseconds limit) {
    return host_->driver().eval_until(script(body), limit);
  }

  // What the open chat shows, one message a line, for a failure's message.
  std::string shown_rows() {
    auto a = eval("return rows().map(describe);");
    if (!a.ok) return "  (" + a.error + ")";
    std::string out;
    for (const auto& r : a.value) out += "  " + r.dump() + "\n";
    return out.empty() ? "  (no messages)" : out;
  }

  // Ada's phone sends `body` (an application message of `kind`) into the chat; its message id.
  std::string phone_send(const json& body, const std::string& kind = "msg") {
    const json sent = service_->control("POST", "/_test/sim/" + ada_ + "/send", {{"chat", chat_}, {"body", body}, {"kind", kind}});
    return sent.value("messageId", "");
  }

  json phone_history() { return service_->control("GET", "/_test/sim/" + ada_ + "/history"); }

  // Reads Ada's History until `done` holds for it, up to `limit`; the last one read.
  template <class Done>
  json phone_until(Done done, std::chrono::milliseconds limit) {
    json history;
    for (const auto until = Clock::now() + limit;;) {
      history = phone_history();
      if (done(history) || Clock::now() >= until) return history;
      std::this_thread::sleep_for(200ms);
    }
  }

  // Waits for the row of `id` to be described as `done` says (a script expression over `d`,
  // the row's description); the last description.
  json row_until(const std::string& id, const std::string& done, std::chrono::milliseconds limit = 30s) {
    auto a = eval_until("const d = describe(byId(" + js_text(id) + ")); return d && (" + done + ") ? d : null;", limit);
    if (a.ok && a.value.is_object()) return a.value;
    return eval("return describe(byId(" + js_text(id) + "));").value;
  }

  // Sends `text` from the composer with Enter; the id of the row that shows it, once sent.
  std::string send_text(const std::string& text) {
    auto typed = eval("typeIn(" + js_text(text) + "); pressEnter(); return true;");
    EXPECT_TRUE(typed.ok) << typed.error;
    // The row may be out of view (the list keeps its place when it is not at the bottom):
    // found in the page's last answer of the chat.
    auto row = eval_until("const c = Melvok.chat.current(); const lines = c && c.view ? c.view.lines : [];"
                          "const line = lines.filter((l) => l.outgoing === true && l.text === " + js_text(text) + ").pop();"
                          "return line && line.status === 'sent' ? line.id : null;", 30s);
    EXPECT_TRUE(row.ok && row.value.is_string()) << "the message \"" << text << "\" did not show as sent within 30 s ("
                                                 << row.error << "); the chat shows:\n"
                                                 << shown_rows();
    return row.ok && row.value.is_string() ? row.value.get<std::string>() : "";
  }

  // Opens the message menu of the row `id` and clicks its item for `action`.
  void menu_action(const std::string& id, const std::string& action) {
    auto a = eval("const r = byId(" + js_text(id) + "); if (!r) return 'no row'; const menu = await menuOf(r);"
                  "if (!menu) return 'no menu';"
                  "const item = menu.querySelector('[role=\"menuitem\"][data-action=" + js_text(action) + "]');"
                  "if (!item) return 'no item'; item.click(); return 'done';");
    EXPECT_TRUE(a.ok && a.value == "done") << "the menu of " << id << " gave no \"" << action << "\" item ("
                                           << (a.ok ? a.value.dump() : a.error) << ")";
  }

  std::optional<melvok_test::DevService> service_;
  std::optional<melvok_test::PrivateSession> session_;
  std::optional<melvok_test::Host> host_;
  std::string phone_, sam_, ada_, ada_user_, chat_;
  std::string ada_words_, ada_message_, ada_row_;
};

}  // namespace

// A message typed and sent with Enter goes to Ada's phone; its mark follows her phone's
// receipts (sent, delivered, read). Edited from the menu, her phone holds the new text and the
// row here says "edited"; deleted for everyone, it is gone on her phone and reads "Message
// deleted" here.
TEST_F(ChatPage, SendFollowsTheReceiptsAndEditAndDeleteReachThePhone) {
  // Others' read receipts show only to a person who sends their own (off until chosen).
  auto on = eval("return await Melvok.bridge.call('settings_set', {readReceipts: true});");
  ASSERT_TRUE(on.ok) << on.error;
  const std::string words = fresh("Hello Ada from the desktop");
  const std::string id = send_text(words);
  ASSERT_FALSE(id.empty());

  json history = phone_until([&](const json& h) { return record_of(h, id).value("text", "") == words; }, 30s);
  ASSERT_EQ(record_of(history, id).value("text", ""), words) << "Ada's phone did not get the message; it holds "
                                                             << record_with(history, chat_, words).dump();
  EXPECT_EQ(row_until(id, "true").value("status", ""), "sent") << "no receipt came yet, yet the mark moved on";

  for (const std::string state : {"delivered", "read"}) {
    phone_send(json{{"v", 1}, {"type", "receipt"}, {"receipt", {{"ids", {id}}, {"state", state}}}}, "receipt");
    const json row = row_until(id, "d.status === " + js_text(state));
    EXPECT_EQ(row.value("status", ""), state) << "after Ada's \"" << state << "\" receipt the row shows " << row.dump();
  }

  // Edit: the menu's Edit puts the text into the composer; the new text goes out with Enter.
  menu_action(id, "edit");
  auto editing = eval_until("return field().value === " + js_text(words) + ";", 5s);
  EXPECT_TRUE(editing.ok && editing.value == true) << "Edit did not put the message's text into the composer";
  const std::string changed = fresh("Edited on the desktop");
  auto typed = eval("typeIn(" + js_text(changed) + "); pressEnter(); return true;");
  ASSERT_TRUE(typed.ok) << typed.error;
  history = phone_until([&](const json& h) { return record_of(h, id).value("text", "") == changed; }, 30s);
  EXPECT_EQ(record_of(history, id).value("text", ""), changed) << "Ada's phone did not take the edit: "
                                                               << record_of(history, id).dump();
  EXPECT_NE(record_of(history, id).value("editedAt", 0), 0);
  json row = row_until(id, "d.edited && d.text === " + js_text(changed));
  EXPECT_TRUE(row.value("edited", false)) << row.dump();
  EXPECT_EQ(row.value("text", ""), changed);

  // Delete for everyone: asked first, then gone on Ada's phone.
  menu_action(id, "delete");
  auto asked = eval_until(R"JS(
const ask = document.getElementById('delete-ask');
if (!ask || !ask.open) return null;
const all = Array.from(ask.querySelectorAll('button')).find((b) => /everyone/i.test(b.textContent || ''));
if (!all) return 'no button';
all.click();
return 'done';
)JS", 5s);
  ASSERT_TRUE(asked.ok && asked.value == "done") << "the delete question offered no \"for everyone\" ("
                                                 << (asked.ok ? asked.value.dump() : asked.error) << ")";
  history = phone_until([&](const json& h) { return record_of(h, id).value("status", "") == "deleted"; }, 30s);
  const json gone = record_of(history, id);
  EXPECT_EQ(gone.value("status", ""), "deleted") << "the message is still on Ada's phone: " << gone.dump();
  EXPECT_EQ(gone.value("text", "x"), "");
  row = row_until(id, "d.kind === 'deleted' && d.all.includes('Message deleted')");
  EXPECT_EQ(row.value("kind", ""), "deleted") << row.dump();
  EXPECT_NE(row.value("all", "").find("Message deleted"), std::string::npos) << row.dump();
  EXPECT_EQ(row.value("all", "").find(changed), std::string::npos) << "the deleted text still shows: " << row.dump();
}

// Reactions go both ways: Ada's phone reacts and the chip shows here; a quick reaction from
// the menu here reaches her phone. A reply to part of her message carries the reply and the
// selected words as its quote; the quote block here jumps back to her message.
TEST_F(ChatPage, ReactionsAndAQuotedReplyGoBothWays) {
  // Ada reacts to her own message.
  phone_send(json{{"v", 1}, {"type", "reaction"}, {"reaction", {{"id", ada_row_}, {"set", {"🔥"}}}}}, "reaction");
  json row = row_until(ada_row_, "d.chips.includes('🔥')");
  EXPECT_EQ(row.value("chips", json::array()), json::array({"🔥"})) << "Ada's reaction shows no chip: " << row.dump();

  // A quick reaction from the menu here.
  auto reacted = eval("const r = byId(" + js_text(ada_row_) + "); const menu = r && await menuOf(r);"
                      "const pick = menu && Array.from(menu.querySelectorAll('[data-react]')).find((b) => b.dataset.react !== '🔥');"
                      "if (!pick) return null; const e = pick.dataset.react; pick.click(); return e;");
  ASSERT_TRUE(reacted.ok && reacted.value.is_string()) << "the menu offered no quick reaction ("
                                                       << (reacted.ok ? reacted.value.dump() : reacted.error) << ")";
  const std::string emoji = reacted.value.get<std::string>();
  auto has_ours = [&](const json& h) {
    if (!h.is_object() || !h["reactions"].is_array()) return false;
    for (const auto& r : h["reactions"]) {
      if (r.value("messageId", "") == ada_row_ && r.value("userId", "") == sam_ && r.value("emoji", "") == emoji) return true;
    }
    return false;
  };
  json history = phone_until(has_ours, 30s);
  EXPECT_TRUE(has_ours(history)) << "Ada's phone did not get the reaction " << emoji << ": " << history["reactions"].dump();
  row = row_until(ada_row_, "d.chips.includes(" + js_text(emoji) + ") && d.chips.includes('🔥')");
  EXPECT_EQ(row.value("chips", json::array()).size(), 2u) << row.dump();

  // Enough of Ada's messages after hers that the chat's bottom no longer shows it.
  for (int i = 0; i < 40; ++i) phone_send(json{{"v", 1}, {"type", "text"}, {"text", "Line " + std::to_string(i) + " of a long talk"}});
  auto last = eval_until("return !!byText('Line 39 of a long talk');", 60s);
  ASSERT_TRUE(last.ok && last.value == true) << "Ada's later messages did not come in:\n" << shown_rows();

  // The reply: scrolled up to her message, its word "hello" selected, Reply from the menu.
  auto started = eval(R"JS(
const r = await until(() => { scroller().scrollTop = 0; return byId()JS" +
                      js_text(ada_row_) + R"JS(); }, 10000);
if (!r) return 'not drawn';
const text = r.querySelector('.msg-text');
const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
let node = walker.nextNode();
while (node && !node.data.includes('hello')) node = walker.nextNode();
if (!node) return 'no word';
const range = document.createRange();
const at = node.data.indexOf('hello');
range.setStart(node, at);
range.setEnd(node, at + 5);
const sel = window.getSelection();
sel.removeAllRanges();
sel.addRange(range);
const menu = await menuOf(r);
const reply = menu && menu.querySelector('[role="menuitem"][data-action="reply"]');
if (!reply) return 'no reply item';
reply.click();
const plate = await until(() => { const p = document.getElementById('compose-plate'); return p && !p.hidden && p.textContent.includes('hello') ? p : null; }, 3000);
return plate ? 'done' : 'no plate';
)JS");
  ASSERT_TRUE(started.ok && started.value == "done") << "replying to Ada's message did not start ("
                                                     << (started.ok ? started.value.dump() : started.error) << ")";
  const std::string answer = fresh("Hello to you too");
  const std::string id = send_text(answer);
  ASSERT_FALSE(id.empty());

  history = phone_until([&](const json& h) { return record_of(h, id).is_object(); }, 30s);
  const json got = record_of(history, id);
  ASSERT_TRUE(got.is_object()) << "Ada's phone did not get the reply";
  const json reply = json::parse(got.value("replyTo", ""), nullptr, false);
  ASSERT_TRUE(reply.is_object()) << "the reply reached Ada's phone without replyTo: " << got.dump();
  EXPECT_EQ(reply.value("id", ""), ada_row_) << reply.dump();
  EXPECT_EQ(reply.value("preview", ""), "hello") << "the quote is not the selected words: " << reply.dump();
  EXPECT_EQ(got.value("text", ""), answer);

  // Here the reply shows the quote (the list brought to its end as a person does, by the new
  // messages button or the scroll bar); a click on it brings Ada's message back into view.
  auto down = eval_until("const more = document.getElementById('thread-new'); if (more && !more.hidden) more.click();"
                         "else { const sc = scroller(); sc.scrollTop = sc.scrollHeight; }"
                         "return inView(byId(" + js_text(id) + ")) && !inView(byId(" + js_text(ada_row_) + "));", 10s);
  EXPECT_TRUE(down.ok && down.value == true) << "the list's end, with the reply and without Ada's message, did not come "
                                                "into view ("
                                             << (down.ok ? down.value.dump() : down.error) << ")";
  row = row_until(id, "d.quote !== null && d.quote.includes('hello')");
  EXPECT_NE(row.value("quote", json()).dump().find("hello"), std::string::npos) << row.dump();
  auto jumped = eval(R"JS(
const reply = byId()JS" + js_text(id) + R"JS();
const original = () => byId()JS" + js_text(ada_row_) + R"JS();
if (!reply) return 'no reply row';
if (inView(original())) return 'already in view';
reply.querySelector('.msg-quote').click();
return (await until(() => inView(original()), 5000)) ? 'done' : 'not in view';
)JS");
  EXPECT_TRUE(jumped.ok && jumped.value == "done") << "the quote block did not jump to Ada's message ("
                                                   << (jumped.ok ? jumped.value.dump() : jumped.error) << ")";
}

// What Ada's phone sends as a sticker, a place and a text with a link preview draws as the
// card of each.
TEST_F(ChatPage, ThePhonesStickerPlaceAndLinkPreviewDrawAsCards) {
  struct Card {
    const char* name;
    json body;
    const char* selector;
    const char* shows;    // a text the card holds
    const char* picture;  // the picture the card draws, or ""
  };
  const Card cards[] = {
      {"sticker", json{{"v", 1}, {"type", "text"}, {"text", ""}, {"sticker", "mascot/happy"}}, ".card-sticker", "",
       "assets/stickers/mascot/happy.webp"},
      {"place", json{{"v", 1}, {"type", "location"}, {"geo", "48.8,2.35"}}, ".card-place", "48.8", ""},
      {"link preview",
       json{{"v", 1},
            {"type", "text"},
            {"text", "Look at https://example.com/trip"},
            {"link", {{"url", "https://example.com/trip"}, {"title", "Ten days north"}, {"site", "Example"}}}},
       ".card-link", "Ten days north", ""},
  };
  for (const Card& card : cards) {
    const std::string id = phone_send(card.body);
    ASSERT_FALSE(id.empty()) << card.name;
    const auto drawn = eval_until("const c = document.querySelector('#thread .msg[data-id] " + std::string(card.selector) +
                                      "'); if (!c) return null; const img = c.querySelector('img');"
                                      "return {text: c.textContent, picture: img ? img.getAttribute('src') : ''};",
                                  60s);
    ASSERT_TRUE(drawn.ok && drawn.value.is_object()) << "Ada's " << card.name << " drew no " << card.selector
                                                     << " within 60 s; the chat shows:\n"
                                                     << shown_rows();
    EXPECT_NE(drawn.value.value("text", "").find(card.shows), std::string::npos)
        << "the " << card.name << " card shows " << drawn.value.dump();
    if (*card.picture) {
      EXPECT_EQ(drawn.value.value("picture", ""), card.picture) << card.name;
    }
  }
}
