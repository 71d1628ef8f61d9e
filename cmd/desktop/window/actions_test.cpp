// The window's actions and replies over an in-memory control surface, with the real control API
// dispatcher and the development gateway behind it.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/messages.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "gateway/reconnect.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"
#include "state/validate.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/eventually.h"
#include "window/check_view.h"
#include "window/desktop.h"
#include "window/messages.h"
#include "window/tray.h"

namespace orvane {
namespace {

namespace id = control_id;
namespace text = window_text;
using nlohmann::json;
using test_support::eventually;

// The controls in memory: texts, visibility, enabled flags and the list, with the answers of the
// question boxes, the protocol menu and the clipboard scripted by the test. Request tasks call
// only postResult.
class fakeSurface : public controlSurface {
 public:
  // Only controls whose text in the table is fixed get one here. The others have no entry until
  // something sets or reads them, and then start out empty.
  fakeSurface() {
    for (const controlSpec& c : controlTable()) {
      if (c.source == initialText::fixed) texts[c.id] = std::string(c.text);
    }
  }

  std::string text(int control) override {
    // Each read is recorded, so a test can prove that a field was not looked at. The lookup below
    // adds an empty entry for a control that has none, which means that even a read can change
    // `texts`.
    reads.insert(control);
    return texts[control];
  }
  void setText(int control, std::string_view t) override {
    texts[control] = std::string(t);
    if (control == id::kLogs) logView = textView{0, logLines() <= logRows};
  }
  // Hiding or disabling the focused control takes the focus away, as the system does.
  void show(int control, bool v) override {
    visible[control] = v;
    if (!v && focused == control) focused = 0;
  }
  void enable(int control, bool e) override {
    enabled[control] = e;
    if (!e && focused == control) focused = 0;
  }
  void move(int, controlBounds) override {}
  // Records the move and sets the focus without asking whether the control is visible or enabled.
  // A test that writes `focused` itself plays the user or the system, and leaves `focusMoves` to
  // show what the window did.
  void focus(int control) override {
    focused = control;
    focusMoves.push_back(control);
  }
  std::optional<int> focusedControl() override {
    // 0 stands for no focused control in this class; the window gets it as an empty optional.
    if (focused == 0) return std::nullopt;
    return focused;
  }
  void invalidate() override {}
  bool checked(int control) override { return control == id::kRemember && remember; }
  void setPasswordVisible(bool v) override { passwordShown = v; }

  void setListRedraw(bool on) override { listEvents.push_back(on ? "redraw on" : "redraw off"); }
  void resetList() override {
    // Emptying the list also drops the selection and scrolls to the top, so a refill that should
    // look unchanged has to restore both afterwards.
    listEvents.push_back("reset");
    items.clear();
    selection = -1;
    top = 0;
  }
  void addListItem(std::string_view t) override {
    listEvents.push_back("add");
    items.emplace_back(t);
  }
  // Selecting scrolls the item into view, as a list box does, `rows` items being visible.
  void selectListItem(int index) override {
    // An index past the end leaves nothing selected. Otherwise the view moves just far enough:
    // with three rows and the top at 0, selecting item 6 sets the top to 6 - 3 + 1 = 4, while
    // selecting item 1 leaves the top where it is.
    listEvents.push_back("select " + std::to_string(index));
    selection = index < static_cast<int>(items.size()) ? index : -1;
    if (selection < 0) return;
    if (selection < top) top = selection;
    if (selection >= top + rows) top = selection - rows + 1;
  }
  int listSelection() override { return selection; }
  int listTopIndex() override { return top; }
  // The log box shows `logRows` lines; a new text is shown from its first line.
  textView textViewOf(int control) override { return control == id::kLogs ? logView : textView{}; }
  void scrollTextTo(int control, int line) override {
    if (control != id::kLogs) return;
    logView.firstLine = std::clamp(line, 0, std::max(0, logLines() - logRows));
    logView.atEnd = logView.firstLine + logRows >= logLines();
  }
  // Asks for a line beyond the text and relies on the clamp in scrollTextTo to land on the last
  // full view.
  void scrollTextToEnd(int control) override { scrollTextTo(control, logLines()); }
  int logLines() {
    const std::string& t = texts[id::kLogs];
    // Lines are the CRLF breaks plus one, so an empty text counts as one line and a trailing break
    // adds an empty line.
    int n = 1;
    for (size_t at = t.find("\r\n"); at != std::string::npos; at = t.find("\r\n", at + 2)) ++n;
    return n;
  }
  void setListTopIndex(int index) override {
    listEvents.push_back("top " + std::to_string(index));
    // The inner minimum stops the view at the last full page, and the outer maximum covers lists
    // shorter than the view: six items with three rows allow a top of 3 at most, while two items
    // would give -1 and so give 0.
    top = std::max(0, std::min(index, static_cast<int>(items.size()) - rows));
  }

  bool confirm(std::string_view question) override {
    // The question is recorded first, then the hook runs as the modal loop of a real box would,
    // and the scripted answer is taken last. Without a scripted answer the reply is no, so a test
    // has to allow a deletion or a token change explicitly.
    questions.emplace_back(question);
    if (duringQuestion) duringQuestion();
    bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    return yes;
  }
  // Answers with the next of `choices` (the last answer, the one that changes nothing, when none
  // is scripted) and records the question with its answers as "question [a|b|c]".
  size_t ask(std::string_view question, const std::vector<std::string_view>& offered) override {
    std::string seen(question);
    for (size_t i = 0; i < offered.size(); ++i) {
      seen += (i == 0 ? " [" : "|");
      seen += offered[i];
    }
    asked.push_back(seen + "]");
    // The last offered answer is the fallback, so at least one answer must be offered; with none
    // the subtraction would wrap round.
    size_t choice = offered.size() - 1;
    if (!choices.empty()) {
      choice = choices.front();
      choices.pop_front();
    }
    return choice;
  }
  void inform(std::string_view t, std::string_view caption) override {
    informed.emplace_back(std::string(t), std::string(caption));
  }
  // The check's box is recorded as the information box would be (its lines, its caption), with
  // the view itself beside.
  void showCheck(const checkView& view, std::string_view caption) override {
    informed.emplace_back(view.box, std::string(caption));
    checks.push_back(view);
  }
  int chooseProtocol() override {
    ++menus;
    return menuAnswer;
  }
  Status copyToClipboard(std::string_view t) override {
    copied.emplace_back(t);
    return clipboardResult;
  }

  void postResult() override EXCLUDES(mu_) {
    // Request tasks call this from their own threads, hence the lock. The count is raised under
    // it, so waitPosted cannot miss a result that arrives between its check and its wait.
    MutexLock lock(mu_);
    ++posted_;
    cv_.notifyAll();
  }
  // Waits until at least n results have been posted in all.
  bool waitPosted(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) EXCLUDES(mu_) {
    // Counts from the start of the test and not from the last call, so callers ask for one more
    // than the results they have applied. Returns false when the limit passes first.
    MutexLock lock(mu_);
    return cv_.waitFor(mu_, limit, [&]() REQUIRES(mu_) { return posted_ >= n; });
  }
  int posted() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return posted_;
  }

  std::map<int, std::string> texts;
  std::map<int, bool> visible, enabled;
  std::set<int> reads;
  // The window's calls and the test's own assignments both write this. Disabling or hiding the
  // focused control sets it to 0, which is how the tests see the focus get lost while a request
  // runs.
  int focused = 0;  // none
  std::vector<int> focusMoves;
  bool remember = true;
  bool passwordShown = false;
  std::vector<std::string> items;
  int selection = -1;
  int top = 0;  // the first visible item
  int rows = 3;
  textView logView;
  // Small enough that ten lines already scroll; the first-line numbers in the log tests are
  // derived from this five.
  int logRows = 5;
  std::vector<std::string> listEvents;
  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::deque<size_t> choices;
  std::vector<checkView> checks;
  std::vector<std::string> asked;
  std::function<void()> duringQuestion;
  std::vector<std::pair<std::string, std::string>> informed;
  int menus = 0;
  int menuAnswer = 0;
  Status clipboardResult;
  std::vector<std::string> copied;

 private:
  // Guards the posted count, the one field that request tasks touch. The other fields belong to
  // the test's thread and are used without the lock.
  Mutex mu_;
  CondVar cv_;
  int posted_ GUARDED_BY(mu_) = 0;
};

// A state document as the control API writes it, for replies made up by a test.
json stateDoc(std::optional<std::string> user, json tunnels, std::string engineError = "") {
  // Without a user the document holds a JSON null, which the window reads as signed out. The
  // remaining values are fixed, and an engine error is passed through, because it changes the
  // status text that the window chooses.
  return json{{"user", user ? json{{"username", *user}} : json(nullptr)},
              {"tunnels", std::move(tunnels)},
              {"server", "s"},
              {"web_base", "w"},
              {"saved_session", false},
              {"engine_ready", true},
              {"engine_error", std::move(engineError)}};
}

json tunnelDoc(const std::string& tunnelID, const std::string& name, json extra = json::object()) {
  // A plain active tcp tunnel that has a public host and no run. The entries of `extra` then
  // replace or add keys, so {"protocol": "udp"} overrides the default and "run_state" adds a run.
  json t{{"id", tunnelID},      {"name", name},
         {"protocol", "tcp"},   {"local_host", "127.0.0.1"},
         {"local_port", 25565}, {"public_host", "p.example:30001"},
         {"status", "active"},  {"token_revoked", false},
         {"token_saved", true}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

// The window over the fake surface, with the app and development gateway of the base fixture
// behind it. A click begins a request on another thread, the result is posted to the surface, and
// `settle` applies it on the test's thread. `applied` counts the results taken and must grow with
// each one, because the waits ask for result number `applied` + 1.
class WindowActions : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    // The macro stops this set-up if the base fixture failed; without it the lines below would
    // work on an app that was not fully made.
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    MutexLock lock(a.mu);
    ASSERT_TRUE(a.save().ok());
  }
  // No request task may outlive the fixture it points into: take every result, also those of
  // requests a failing test started unexpectedly.
  void TearDown() override {
    using std::chrono::milliseconds;
    // A busy window still expects a result, so the wait is long. An idle one gets 50 milliseconds,
    // just enough to notice a straggler, which keeps the cost per test small. The loop ends at the
    // first wait that brings nothing.
    while (ui.waitPosted(applied + 1, desk.model().busy ? milliseconds(30000) : milliseconds(50))) {
      ++applied;
      desk.resultArrived();
    }
  }

  // Waits for the next result and applies it, as the result message does.
  void settle() {
    // A missing result returns from this helper alone, with `applied` unchanged, so a later wait
    // still asks for the same result.
    ASSERT_TRUE(ui.waitPosted(applied + 1)) << "no result arrived";
    ++applied;
    desk.resultArrived();
  }
  // A click that must start a request, then its reply.
  void clickAndSettle(int control) {
    // The busy check sits between the click and the wait, so a click that was refused fails at
    // once with its control's number and does not sit out the time limit.
    desk.action(control);
    ASSERT_TRUE(desk.model().busy) << "click " << control << " started no request";
    settle();
  }
  // The development engine installed, so that tunnels can run.
  void installEngine() {
    // The directories come first, since the engine is installed into one of them. The settings are
    // then changed under the app's lock, because request tasks read the same app.
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    ASSERT_TRUE(platform::createDirectories(data.at("logs")).ok());
    ASSERT_TRUE(test_support::installSignedDevEngine(gw, enginePath(data.path())));
    MutexLock lock(a.mu);
    a.cfg.Server = "localhost:8882";
    a.engineReady = true;
  }
  void signIn() {
    // Fills the login form and clicks the button, so the password passes through the window as a
    // user's would. The final check stops the helper with the status text as its message.
    ui.texts[id::kUsername] = "demo";
    ui.texts[id::kPassword] = "demo-password";
    clickAndSettle(id::kSignIn);
    ASSERT_TRUE(signedIn(desk.model())) << ui.texts[id::kStatus];
  }
  // Creates a tcp tunnel through the create page; returns its id.
  std::string create(const std::string& name, const std::string& port = "25565") {
    // Clicks the create page's button whatever page is shown, as `action` does not look at the
    // page. The id comes from the selection after the reply: a successful create selects the
    // tunnel it made, so callers that go on to use the id depend on that rule.
    ui.texts[id::kName] = name;
    ui.texts[id::kPort] = port;
    clickAndSettle(id::kCreateAndSync);
    const nativeTunnel* t = desk.selected();
    return t != nullptr ? t->ID : "";
  }
  // A click that must start a request, whose reply body is replaced by `data` before it is
  // applied, as if the route had answered it.
  void clickWithReply(int control, const std::string& data) {
    // Lets the real route run but takes its result out of the slot by hand, swaps the body and
    // passes it to `finish`. The result is counted in `applied` although resultArrived is not
    // called, or the later waits would be satisfied by a result that is already gone.
    desk.action(control);
    ASSERT_TRUE(desk.model().busy) << "click " << control << " started no request";
    ASSERT_TRUE(ui.waitPosted(applied + 1)) << "no result arrived";
    ++applied;
    std::optional<nativeResult> r = desk.results().take();
    ASSERT_TRUE(r.has_value());
    r->data = data;
    desk.finish(*r);
  }
  // Applies a reply made up by the test.
  void reply(requestKind kind, const json& doc, bool silent = false) {
    // Goes straight to `finish`: no request runs and nothing is posted, so `applied` stays as it
    // is.
    desk.finish(nativeResult{kind, "", doc.dump(), {}, silent});
  }
  void select(const std::string& tunnelID) {
    // Acts as a click in the list: the surface's selection changes first, then the window is told.
    // The loop runs to its end, so with a repeated id the last one is selected, and an unknown id
    // sends the message with the old selection.
    const std::vector<nativeTunnel>& tunnels = desk.model().state.Tunnels;
    for (size_t i = 0; i < tunnels.size(); ++i) {
      if (tunnels[i].ID == tunnelID) ui.selection = static_cast<int>(i);
    }
    desk.command(id::kList, kListSelectionChanged);
  }
  std::string status() { return ui.texts[id::kStatus]; }
  // The gateway's request log entries with this method whose path begins with prefix.
  std::vector<json> gatewayRequests(const std::string& method, const std::string& prefix) {
    std::vector<json> found;
    for (const json& r : gw.requests()) {
      // The prefix also matches longer paths: "/api/v1/tunnels" counts "/api/v1/tunnels/sync" too.
      // Tests therefore compare counts before and after a step, or pass a prefix that names one
      // tunnel. A missing key reads as empty and matches no method.
      if (r.value("method", "") == method && r.value("path", "").rfind(prefix, 0) == 0)
        found.push_back(r);
    }
    return found;
  }
  json lastCreateBody() {
    // Searches from the newest request backwards and compares the whole path, since the prefix
    // search also returns posts to routes below it. The log holds the body as a string, which is
    // parsed again here. Without a create the answer is a JSON null.
    std::vector<json> creates = gatewayRequests("POST", "/api/v1/tunnels");
    for (auto it = creates.rbegin(); it != creates.rend(); ++it) {
      if ((*it)["path"] == "/api/v1/tunnels") return json::parse((*it)["body"].get<std::string>());
    }
    return nullptr;
  }

  fakeSurface ui;
  // Declared after `ui`, which it refers to, so it is made later and destroyed earlier than the
  // surface.
  nativeDesktop desk{a, ui, 1.0};
  int applied = 0;  // results taken so far
};

// --- local rules -------------------------------------------------------------------------------

TEST(WindowPortFieldNumber, TrimsSignsAndSaturates) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  struct Case {
    const char* input;
    long long want;
  };
  const Case cases[] = {
      {"8080", 8080},
      {" 8080 ", 8080},
      {"\t25565\r\n", 25565},
      {"+8080", 8080},
      {"-1", -1},
      {"-0", 0},
      {"0", 0},
      {"65535", 65535},
      {"65536", 65536},
      {"080", 80},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"80a", 0},
      {"8 080", 0},
      {"0x50", 0},
      {"１２", 0},  // full-width digits are not decimal digits here
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999", kMax},
  };
  for (const Case& c : cases) EXPECT_EQ(portFieldNumber(c.input), c.want) << '"' << c.input << '"';
}

// The suffix is joined as it stands and the id is not encoded or decoded. "%2F" therefore passes,
// though it would decode to a slash, and "..." passes because only one and two dots have a meaning
// as path segments.
TEST(WindowTunnelRoute, IdsStandAsOneSegment) {
  struct Case {
    const char* id;
    const char* suffix;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"tn_1", "/start", "tunnels/tn_1/start"},
      {"a b", "", "tunnels/a b"},
      {"50%off", "/logs", "tunnels/50%off/logs"},
      {"%2F", "/stop", "tunnels/%2F/stop"},  // no decoding happens in-process
      {"a?b#c", "/revoke", "tunnels/a?b#c/revoke"},
      {"x/y", "/start", std::nullopt},
      {"/", "", std::nullopt},
      {"", "/start", std::nullopt},
      {".", "", std::nullopt},
      {"..", "/logs", std::nullopt},
      {"...", "", "tunnels/..."},
  };
  for (const Case& c : cases) EXPECT_EQ(tunnelRoute(c.id, c.suffix), c.want) << c.id;
}

// The HTTP status alone decides whether there is an error, from 400 on. The body merely supplies
// the text: a missing key, a number in place of a string or broken JSON still gives an error, with
// an empty text. The key matches in any letter case.
TEST(WindowReplyError, TheErrorKeyOrEmptyText) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> want;  // nullopt: no error
  };
  const Case cases[] = {
      {200, R"({"error":"ignored below 400"})", std::nullopt},
      {399, "", std::nullopt},
      {400, "{\"error\":\"Protocol phải là tcp, udp hoặc http\"}\n",
       "Protocol phải là tcp, udp hoặc http"},
      {404, R"({"ERROR":"not found"})", "not found"},
      {502, R"({"ok":false})", ""},
      {500, R"({"error":42})", ""},
      {500, R"(["error"])", ""},
      {500, "not json", ""},
      {500, "", ""},
  };
  for (const Case& c : cases) {
    Status s = replyError(c.status, c.body);
    // Ends the test on a mismatch, because the text below may be read only from a status that is
    // an error.
    ASSERT_EQ(s.ok(), !c.want.has_value()) << c.status << " " << c.body;
    if (c.want) {
      EXPECT_EQ(s.text(), *c.want) << c.body;
    }
  }
}

// Both halves use an IPv6 loopback host, whose address must stand in brackets before the port. The
// first comparison stops at the public port paragraph; the end of the text is checked on its own.
TEST(WindowVoice, InstructionsWithAndWithoutAPublicEndpoint) {
  nativeTunnel t;
  t.Protocol = tunnelProtocol::udp;
  t.LocalHost = "::1";
  t.LocalPort = 24454;
  std::string placeholder(text::kVoicePublicPlaceholder);
  std::string without = voiceSetupInstructions(t);
  EXPECT_EQ(without.substr(0, without.find("\n\nPublic port")),
            "Simple Voice Chat / UDP tunnel riêng\nLocal: [::1]:24454 (mặc định 24454)\nPublic: " +
                placeholder +
                "\n\nvoicechat-server.properties:\nport=24454\nvoice_host=" + placeholder);
  EXPECT_TRUE(without.ends_with("Chưa xác nhận triển khai production."));

  t.PublicHost = "voice.example:31000";
  std::string with = voiceSetupInstructions(t);
  // The placeholder must be gone altogether, since the endpoint is inserted in two places and one
  // of them could be missed.
  EXPECT_EQ(with.find(placeholder), std::string::npos);
  EXPECT_NE(with.find("Public: voice.example:31000\n"), std::string::npos);
  EXPECT_NE(with.find("voice_host=voice.example:31000\n"), std::string::npos);
}

// The default port moves when the choice changes between the game and voice defaults and the field
// still holds the other default exactly. The match is on the raw text, so " 25565" with a space
// counts as the user's own and stays. Leaving http counts as a switch to udp but not as one to
// tcp, which explains the different outcomes of the two http rows.
TEST_F(WindowActions, ProtocolMenuSwitchesTheDefaultPortsOnlyBetweenTCPAndUDP) {
  struct Case {
    const char* name;
    std::string from;
    std::string port;
    int menu;
    std::string wantProtocol;
    std::string wantPort;
    std::string wantCaption;
  };
  const Case cases[] = {
      {"tcp to udp moves the game port", "tcp", "25565", kMenuUDP, "udp", "24454", "UDP"},
      {"udp to tcp moves it back", "udp", "24454", kMenuTCP, "tcp", "25565", "TCP"},
      {"http to udp moves the game port", "http", "25565", kMenuUDP, "udp", "24454", "UDP"},
      {"to http leaves the port", "tcp", "25565", kMenuHTTP, "http", "25565", "HTTP"},
      {"another port stays", "tcp", "8080", kMenuUDP, "udp", "8080", "UDP"},
      {"udp again changes nothing", "udp", "25565", kMenuUDP, "udp", "25565", "UDP"},
      {"http to tcp leaves the voice port", "http", "24454", kMenuTCP, "tcp", "24454", "TCP"},
      {"tcp again leaves the voice port", "tcp", "24454", kMenuTCP, "tcp", "24454", "TCP"},
      {"port with spaces is not the default", "tcp", " 25565", kMenuUDP, "udp", " 25565", "UDP"},
      {"dismissed", "udp", "24454", 0, "udp", "24454", "before"},
  };
  for (const Case& c : cases) {
    desk.model().page = windowPage::create;
    desk.model().selectedProtocol = protocolOfWord(c.from);
    // A marker that no protocol uses as its caption, so the dismissed menu can be seen to leave
    // the button alone.
    ui.texts[id::kProtocol] = "before";
    ui.texts[id::kPort] = c.port;
    ui.menuAnswer = c.menu;
    // Applying a page calls `show` for controls and fills this map again. An empty map after the
    // click therefore proves that the page was not applied.
    ui.visible.clear();
    desk.action(id::kProtocol);
    EXPECT_EQ(protocolWord(desk.model().selectedProtocol), c.wantProtocol) << c.name;
    EXPECT_EQ(ui.texts[id::kPort], c.wantPort) << c.name;
    EXPECT_EQ(ui.texts[id::kProtocol], c.wantCaption) << c.name;
    if (c.menu == 0) {
      EXPECT_TRUE(ui.visible.empty()) << c.name << ": the page was re-applied";
    } else {
      bool http = c.wantProtocol == "http";
      EXPECT_EQ(ui.visible[id::kLocalURL], http) << c.name;
      EXPECT_EQ(ui.visible[id::kHost], !http) << c.name;
      EXPECT_EQ(ui.visible[id::kPort], !http) << c.name;
    }
    EXPECT_FALSE(desk.model().busy);
  }
  // One menu per case, the dismissed one and the repeated choices included.
  EXPECT_EQ(ui.menus, 10);
}

// The model's flag, the field's display and the button's caption must change together; two clicks
// bring all three back to where they were.
TEST_F(WindowActions, PasswordToggleFlipsCharacterAndCaption) {
  desk.action(id::kShowPassword);
  EXPECT_TRUE(desk.model().passwordVisible);
  EXPECT_TRUE(ui.passwordShown);
  EXPECT_EQ(ui.texts[id::kShowPassword], text::kHidePassword);
  desk.action(id::kShowPassword);
  EXPECT_FALSE(desk.model().passwordVisible);
  EXPECT_FALSE(ui.passwordShown);
  EXPECT_EQ(ui.texts[id::kShowPassword], text::kShowPassword);
}

TEST_F(WindowActions, NavigationDependsOnTheSignIn) {
  struct Case {
    int control;
    bool in;
    windowPage want;
  };
  // The create entries need a signed-in user and are ignored without one, which leaves the
  // settings page the test starts from. Back and the tunnel entry lead to the login page when
  // signed out. The logs page opens even then, but without a tunnel it begins no request.
  const Case cases[] = {
      {id::kNavTunnels, true, windowPage::workspace},
      {id::kNavTunnels, false, windowPage::login},
      {id::kBack, true, windowPage::workspace},
      {id::kBack, false, windowPage::login},
      {id::kNavCreate, true, windowPage::create},
      {id::kNavCreate, false, windowPage::settings},
      {id::kCreate, true, windowPage::create},
      {id::kCreate, false, windowPage::settings},
      {id::kNavSettings, false, windowPage::settings},
      {id::kGatewaySettings, true, windowPage::settings},
      {id::kNavLogs, false, windowPage::logs},
  };
  for (const Case& c : cases) {
    desk.model().page = windowPage::settings;
    // A fresh state for each case; a remoteUser without a name is enough to count as signed in.
    desk.model().state = nativeState{};
    if (c.in) desk.model().state.User = remoteUser{};
    desk.action(c.control);
    EXPECT_EQ(desk.model().page, c.want) << c.control << (c.in ? " signed in" : " signed out");
    EXPECT_FALSE(desk.model().busy) << c.control;
  }
}

// Everything a click could use is prepared: a selected tunnel, scripted yes answers and a menu
// choice. If the busy check were missing, one of the effects checked below would show.
TEST_F(WindowActions, BusyIgnoresEveryClick) {
  reply(requestKind::state, stateDoc("demo", json::array({tunnelDoc("t1", "one")})));
  ui.selection = 0;
  ui.answers = {true, true, true};
  ui.menuAnswer = kMenuUDP;
  desk.model().page = windowPage::workspace;
  desk.model().busy = true;
  // Comparing the whole map also catches reads of controls that have no entry yet, since the
  // surface adds one on reading.
  std::map<int, std::string> textsBefore = ui.texts;
  for (int control = 100; control <= 130; ++control) desk.action(control);
  EXPECT_EQ(desk.model().page, windowPage::workspace);
  EXPECT_EQ(ui.texts, textsBefore);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(ui.informed.empty());
  EXPECT_TRUE(ui.copied.empty());
  EXPECT_EQ(ui.menus, 0);
  EXPECT_EQ(ui.posted(), 0);
  // No request is really running. Left busy, the window would make TearDown wait its long limit
  // for a result that cannot come.
  desk.model().busy = false;
}

TEST_F(WindowActions, TunnelClicksWithoutASelectionDoNothing) {
  reply(requestKind::state,
        stateDoc("demo", json::array({tunnelDoc("t1", "one", {{"protocol", "udp"}})})));
  // The selection is removed on the surface alone, without a message to the window, so this also
  // shows that a click asks the list for its selection at that moment.
  ui.selection = -1;
  ui.answers = {true, true};
  ui.texts[id::kStatus] = "unchanged";
  for (int control : {id::kStart, id::kStop, id::kDelete, id::kCopyEndpoint, id::kViewLog,
                      id::kRefreshLog, id::kToken, id::kVoice}) {
    // Set again for each click, as the two log buttons would open the logs page if they acted at
    // all.
    desk.model().page = windowPage::workspace;
    desk.action(control);
    EXPECT_EQ(desk.model().page, windowPage::workspace) << control;
    EXPECT_FALSE(desk.model().busy) << control;
  }
  EXPECT_EQ(status(), "unchanged");
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(ui.informed.empty());
  EXPECT_TRUE(ui.copied.empty());
  // The navigation still shows the logs page, without asking for logs.
  desk.action(id::kNavLogs);
  EXPECT_EQ(desk.model().page, windowPage::logs);
  EXPECT_FALSE(desk.model().busy);
}

// The three outcomes of a copy: no endpoint, a copy that worked and a clipboard that fails, whose
// own text goes to the status line. The voice box is then opened for the same udp tunnel and must
// leave the window idle, because it needs no request.
TEST_F(WindowActions, CopyEndpointAndVoice) {
  reply(requestKind::state,
        stateDoc("demo", json::array({tunnelDoc("t1", "one", {{"public_host", ""}}),
                                      tunnelDoc("t2", "two", {{"protocol", "udp"}})})));
  ui.selection = 0;
  desk.action(id::kCopyEndpoint);
  EXPECT_EQ(status(), text::kNoEndpoint);
  EXPECT_TRUE(ui.copied.empty()) << "the clipboard is not touched for an empty endpoint";

  ui.selection = 1;
  desk.action(id::kCopyEndpoint);
  EXPECT_EQ(ui.copied, std::vector<std::string>{"p.example:30001"});
  EXPECT_EQ(status(), "Đã copy: p.example:30001");

  ui.clipboardResult = Error(std::string(text::kClipboardOpen));
  desk.action(id::kCopyEndpoint);
  EXPECT_EQ(status(), text::kClipboardOpen);

  desk.action(id::kVoice);
  ASSERT_EQ(ui.informed.size(), 1u);
  EXPECT_EQ(ui.informed[0].first, voiceSetupInstructions(desk.model().state.Tunnels[1]));
  EXPECT_EQ(ui.informed[0].second, "Simple Voice Chat / UDP");
  EXPECT_FALSE(desk.model().busy);
}

// --- replies -----------------------------------------------------------------------------------

TEST_F(WindowActions, AnOfferedUpdateIsAnnouncedOnceAndAFailedOneToo) {
  // With nothing offered, both the look and the apply have to be harmless.
  EXPECT_TRUE(desk.lookAtUpdate().empty());
  desk.applyUpdate();  // nothing offered: no request
  EXPECT_FALSE(desk.model().busy);
  {
    // The offer is placed in the app itself, under its lock, as request tasks may be reading it.
    // The window learns of it when it next looks, not from a reply.
    MutexLock lock(a.mu);
    a.update =
        releaseManifest{"2.4.0", "portwarren-orvane-desktop-2.4.0.exe", 1, std::string(64, '0')};
  }
  std::vector<failureNotice> notices = desk.lookAtUpdate();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], updateReadyNotice("2.4.0"));
  EXPECT_EQ(notices[0].title, "Có phiên bản mới 2.4.0");
  EXPECT_EQ(desk.model().state.Update, std::optional<nativeUpdate>(nativeUpdate{"2.4.0"}));
  EXPECT_TRUE(desk.lookAtUpdate().empty()) << "the same version is announced once";

  // The test binary cannot replace itself: the route refuses, the status line and a notice say so,
  // and the offer stays.
  desk.applyUpdate();
  ASSERT_TRUE(desk.model().busy);
  settle();
  EXPECT_EQ(status(), api_text::kUpdateNotHere);
  // The failed attempt left a notice for the next look, although the offered version had already
  // been announced: the refusal is news of its own.
  notices = desk.lookAtUpdate();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], updateFailedNotice(api_text::kUpdateNotHere));
  EXPECT_TRUE(desk.model().state.Update);

  // A success is {"ok":true}, not a state document: the list stays as it is.
  reply(requestKind::update, json{{"ok", true}});
  EXPECT_EQ(status(), window_text::kUpdateStarting);
  {
    // Withdrawing the offer must also clear the window's copy of it at the next look, without a
    // notice.
    MutexLock lock(a.mu);
    a.update.reset();
  }
  EXPECT_TRUE(desk.lookAtUpdate().empty());
  EXPECT_FALSE(desk.model().state.Update);

  // The new program after an update, once it ran the old one's tunnels again: one notice.
  {
    MutexLock lock(a.mu);
    a.updatedTo = "99.0.0";
  }
  notices = desk.lookAtUpdate();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Đã cập nhật lên 99.0.0.");
  EXPECT_EQ(notices[0].text, text::kUpdatedText);
  EXPECT_TRUE(desk.lookAtUpdate().empty()) << "said once";
}

// Three tunnels show how the row's text is put together: a missing public host, a local URL in
// place of host and port, and an IPv6 host in brackets. A run adds "/ local: " and its status
// after the gateway's own status.
TEST_F(WindowActions, StateReplyFillsTheListWithRedrawOff) {
  json tunnels = json::array({
      tunnelDoc("t1", "mc"),
      tunnelDoc("t2", "web",
                {{"protocol", "http"},
                 {"local_url", "http://localhost:3000"},
                 {"public_host", ""},
                 {"status", "inactive"},
                 {"run_state", {{"status", "running"}, {"pid", 7}}}}),
      tunnelDoc("t3", "v6",
                {{"protocol", "udp"},
                 {"local_host", "::1"},
                 {"local_port", 24454},
                 {"run_state", {{"status", "error"}}}}),
  });
  desk.model().page = windowPage::login;
  reply(requestKind::state, stateDoc("demo", tunnels));
  EXPECT_EQ(ui.items, (std::vector<std::string>{
                          "mc | TCP | p.example:30001 | 127.0.0.1:25565 | active",
                          "web | HTTP | Gateway chưa cấp endpoint | http://localhost:3000 | "
                          "inactive / local: running",
                          "v6 | UDP | p.example:30001 | [::1]:24454 | active / local: error",
                      }));
  // The order matters on a real list box: redrawing is off before the reset and comes back after
  // the selection, so the user does not see the list empty itself and fill again.
  EXPECT_EQ(ui.listEvents, (std::vector<std::string>{"redraw off", "reset", "add", "add", "add",
                                                     "select 0", "redraw on"}));
  EXPECT_EQ(ui.selection, 0);
  EXPECT_EQ(ui.texts[id::kIdentity], "@demo");
  EXPECT_EQ(status(), "Đã đồng bộ 3 tunnel. Token được bảo vệ bằng Windows DPAPI.");
  EXPECT_EQ(desk.model().page, windowPage::workspace);

  // An empty list selects nothing.
  ui.listEvents.clear();
  reply(requestKind::refresh, stateDoc("demo", json::array()));
  EXPECT_EQ(ui.listEvents, (std::vector<std::string>{"redraw off", "reset", "redraw on"}));
  EXPECT_EQ(ui.selection, -1);
}

// Follows one list through a change, no change, the loss of the selected tunnel and a create. The
// view shows three of seven items, so its top can be 4 at most.
TEST_F(WindowActions, ARefreshLeavesTheListWhereTheUserScrolledIt) {
  json seven = json::array();
  for (int i = 1; i <= 7; ++i)
    seven.push_back(tunnelDoc("t" + std::to_string(i), "s" + std::to_string(i)));
  reply(requestKind::state, stateDoc("demo", seven));
  select("t2");
  ui.top = 4;  // the user scrolled down, the selection out of view

  // Something changed: refilled, with the first visible item and the selection kept.
  seven[4]["status"] = "inactive";
  // Cleared so that the events below belong to this refresh alone. Selecting item 1 by itself
  // would scroll the view up to it, so the old top has to be set after the selection for both
  // checks to hold.
  ui.listEvents.clear();
  reply(requestKind::refresh, stateDoc("demo", seven), true);
  EXPECT_EQ(ui.items[4], "s5 | TCP | p.example:30001 | 127.0.0.1:25565 | inactive");
  EXPECT_EQ(ui.top, 4);
  EXPECT_EQ(ui.selection, 1);
  EXPECT_EQ(ui.listEvents.back(), "redraw on");

  // Nothing changed: the list is not touched at all.
  ui.listEvents.clear();
  reply(requestKind::refresh, stateDoc("demo", seven), true);
  reply(requestKind::refresh, stateDoc("demo", seven));  // the sync button alike
  EXPECT_TRUE(ui.listEvents.empty()) << ui.listEvents.front();
  EXPECT_EQ(ui.top, 4);
  EXPECT_EQ(ui.selection, 1);

  // The selected tunnel is gone: the first is selected, the view stays.
  seven.erase(1);
  reply(requestKind::refresh, stateDoc("demo", seven), true);
  EXPECT_EQ(ui.top, 3) << "as far down as six items allow";
  EXPECT_EQ(ui.selection, 0);

  // A create shows the tunnel it made.
  ui.top = 0;
  ui.texts[id::kName] = "new";
  seven.push_back(tunnelDoc("t8", "new"));
  reply(requestKind::create, stateDoc("demo", seven));
  EXPECT_EQ(ui.selection, 6);
  EXPECT_EQ(ui.top, 4);
}

// One row per reply: what arrived, the page it arrived on and whether it was silent, then the
// status text and page expected. The rows fix the order of precedence: an engine error replaces
// any success text, even on a silent reply, and without a user the window asks for a sign-in,
// except after saving the settings.
TEST_F(WindowActions, SuccessTextsAndTheNextPage) {
  struct Case {
    requestKind kind;
    std::string path;
    windowPage page;
    bool user;
    bool silent;
    std::string engineError;
    std::string wantStatus;
    windowPage wantPage;
  };
  const std::string synced = "Đã đồng bộ 1 tunnel. Token được bảo vệ bằng Windows DPAPI.";
  // Login and create lead to the workspace, and a state reply does so from the login page. A stop
  // that arrives on the logs page and a refresh on the settings page leave the user where they
  // are.
  const Case cases[] = {
      {requestKind::login, "login", windowPage::login, true, false, "",
       std::string(text::kSignInDone), windowPage::workspace},
      {requestKind::create, "tunnels", windowPage::create, true, false, "",
       std::string(text::kCreated), windowPage::workspace},
      {requestKind::start, "tunnels/t1/start", windowPage::workspace, true, false, "",
       std::string(text::kStarted), windowPage::workspace},
      {requestKind::stop, "tunnels/t1/stop", windowPage::logs, true, false, "",
       std::string(text::kStopped), windowPage::logs},
      {requestKind::revoke, "tunnels/t1/revoke", windowPage::workspace, true, false, "",
       std::string(text::kRevoked), windowPage::workspace},
      {requestKind::rotate, "tunnels/t1/rotate", windowPage::workspace, true, false, "",
       std::string(text::kRotated), windowPage::workspace},
      {requestKind::remove, "tunnels/t1", windowPage::workspace, true, false, "",
       std::string(text::kDeleted), windowPage::workspace},
      {requestKind::state, "state", windowPage::login, true, false, "", synced,
       windowPage::workspace},
      {requestKind::refresh, "refresh", windowPage::settings, true, false, "", synced,
       windowPage::settings},
      {requestKind::refresh, "refresh", windowPage::settings, true, true, "", "before",
       windowPage::settings},
      {requestKind::refresh, "refresh", windowPage::workspace, true, true, "engine broke",
       "engine broke", windowPage::workspace},
      {requestKind::start, "tunnels/t1/start", windowPage::workspace, true, false, "engine broke",
       "engine broke", windowPage::workspace},
      {requestKind::settings, "settings", windowPage::settings, false, false, "",
       std::string(text::kSettingsSaved), windowPage::settings},
      {requestKind::state, "state", windowPage::login, false, true, "",
       std::string(text::kSignInToSync), windowPage::login},
      {requestKind::create, "tunnels", windowPage::create, false, false, "",
       std::string(text::kSignInToSync), windowPage::create},
      {requestKind::state, "state", windowPage::login, false, false, "no engine", "no engine",
       windowPage::login},
  };
  for (const Case& c : cases) {
    desk.model().page = c.page;
    // Markers: "before" survives only a silent reply that has nothing to say, and "label" survives
    // a reply without a user.
    ui.texts[id::kStatus] = "before";
    ui.texts[id::kIdentity] = "label";
    json doc = stateDoc(c.user ? std::optional<std::string>("demo") : std::nullopt,
                        json::array({tunnelDoc("t1", "one")}), c.engineError);
    desk.finish(nativeResult{c.kind, c.path, doc.dump(), {}, c.silent});
    std::string what = c.path + " on " + std::string(pageName(c.page));
    EXPECT_EQ(status(), c.wantStatus) << what;
    EXPECT_EQ(desk.model().page, c.wantPage) << what;
    EXPECT_EQ(ui.texts[id::kIdentity], c.user ? "@demo" : "label") << what;
    EXPECT_FALSE(desk.model().busy);
  }
}

// The selection is kept by tunnel id, not by position, and falls back to the first item when the
// id is gone. After a create the typed name takes over, trimmed and lowered before it is compared
// with the names in the reply.
TEST_F(WindowActions, SelectionFollowsTheIdAndTheCreatedName) {
  json three =
      json::array({tunnelDoc("t1", "one"), tunnelDoc("t2", "two"), tunnelDoc("t3", "myserver")});
  reply(requestKind::state, stateDoc("demo", three));
  select("t2");
  // Kept by id wherever it moved.
  reply(requestKind::refresh,
        stateDoc("demo", json::array({tunnelDoc("t3", "myserver"), tunnelDoc("t1", "one"),
                                      tunnelDoc("t2", "two")})));
  EXPECT_EQ(ui.selection, 2);
  // Gone: the first.
  reply(requestKind::refresh,
        stateDoc("demo", json::array({tunnelDoc("t1", "one"), tunnelDoc("t3", "myserver")})));
  EXPECT_EQ(ui.selection, 0);
  // The same id twice: the last one wins.
  select("t3");
  reply(requestKind::refresh,
        stateDoc("demo",
                 json::array({tunnelDoc("t3", "a"), tunnelDoc("t1", "b"), tunnelDoc("t3", "c")})));
  EXPECT_EQ(ui.selection, 2);
  // After a create the typed name decides, not the old selection.
  ui.texts[id::kName] = "  MyServer \t";
  select("t1");
  reply(requestKind::create, stateDoc("demo", three));
  EXPECT_EQ(ui.selection, 2);
  ASSERT_NE(desk.selected(), nullptr);
  EXPECT_EQ(desk.selected()->ID, "t3");
  // Lowered as the create endpoint lowers it, every letter included.
  ui.texts[id::kName] = " MÁY CHỦ ";
  reply(requestKind::create,
        stateDoc("demo", json::array({tunnelDoc("t1", "one"), tunnelDoc("t4", "máy chủ")})));
  EXPECT_EQ(ui.selection, 1);
  // A created name that matches nothing selects the first.
  ui.texts[id::kName] = "other";
  reply(requestKind::create, stateDoc("demo", three));
  EXPECT_EQ(ui.selection, 0);
}

// A reply that cannot be decoded must be dropped as a whole: the decoder's text goes to the status
// line, while list, log box and page keep what they had. Three kinds are tried, because a logs
// reply is decoded as a different document from the state replies.
TEST_F(WindowActions, UndecodableRepliesLeaveListAndPage) {
  reply(requestKind::state, stateDoc("demo", json::array({tunnelDoc("t1", "one")})));
  desk.model().page = windowPage::settings;
  ui.texts[id::kLogs] = "old log";
  ui.listEvents.clear();
  for (requestKind kind : {requestKind::refresh, requestKind::create, requestKind::logs}) {
    const int k = static_cast<int>(kind);
    ui.texts[id::kStatus] = "";
    desk.finish(nativeResult{kind, "", "{not json", {}, false});
    EXPECT_FALSE(status().empty()) << k << ": the decoder's text";
    EXPECT_EQ(desk.model().page, windowPage::settings) << k;
    EXPECT_EQ(ui.items.size(), 1u) << k;
    EXPECT_EQ(ui.texts[id::kLogs], "old log") << k;
    EXPECT_FALSE(desk.model().busy);
  }
  EXPECT_TRUE(ui.listEvents.empty());
  // A well-formed document of the wrong shape is a decoding error too.
  desk.finish(
      nativeResult{requestKind::refresh, "refresh", R"({"tunnels":{"id":"x"}})", {}, false});
  // The document is valid JSON with an object where a list belongs. The old tunnel must still be
  // in the model, so nothing may be stored before decoding has succeeded.
  EXPECT_EQ(desk.model().state.Tunnels.size(), 1u);
  EXPECT_TRUE(ui.listEvents.empty());
}

TEST_F(WindowActions, LogsRepliesJoinWithCRLF) {
  struct Case {
    std::string data;
    std::string want;
  };
  // The separator goes between lines and not after the last one, so a final empty line shows as a
  // trailing CRLF: "a" and "" give "a\r\n". The key is matched in any letter case, and a missing
  // run status is accepted.
  const Case cases[] = {
      {R"({"lines":["first","second","third"],"status":"running"})", "first\r\nsecond\r\nthird"},
      {R"({"lines":["only"]})", "only"},
      {R"({"lines":[],"status":"stopped"})", ""},
      {R"({"LINES":["a",""]})", "a\r\n"},
  };
  for (const Case& c : cases) {
    desk.model().page = windowPage::logs;
    ui.texts[id::kLogs] = "hint";
    ui.texts[id::kStatus] = "";
    desk.finish(nativeResult{requestKind::logs, "tunnels/t1/logs", c.data, {}, false});
    EXPECT_EQ(ui.texts[id::kLogs], c.want) << c.data;
    EXPECT_EQ(status(), text::kLogsSaved);
    EXPECT_EQ(desk.model().page, windowPage::logs);
  }
}

// Ten lines "1" to "10" in a box of five: the view's first line is 5 at the end.
TEST_F(WindowActions, TheLogOpensAtItsNewestLineAndAReloadFollowsItUnlessScrolledUp) {
  auto lines = [](int n) {
    json doc{{"lines", json::array()}, {"status", "running"}};
    for (int i = 1; i <= n; ++i) doc["lines"].push_back(std::to_string(i));
    return doc.dump();
  };
  using view = controlSurface::textView;
  // The view as a pair, so one comparison checks both the first visible line and the end mark.
  auto at = [this] { return std::pair(ui.logView.firstLine, ui.logView.atEnd); };
  reply(requestKind::state,
        stateDoc("demo", json::array({tunnelDoc("t1", "one"), tunnelDoc("t2", "two")})));
  select("t1");

  // Ten lines less five rows put the first visible line at 5. The reload with twelve lines starts
  // from a view that is at its end, so it moves on to 7.
  clickWithReply(id::kViewLog, lines(10));
  EXPECT_EQ(at(), std::pair(5, true)) << "opened at the newest line";
  clickWithReply(id::kRefreshLog, lines(12));
  EXPECT_EQ(at(), std::pair(7, true)) << "at the end, a reload follows the new lines";

  ui.logView = view{2, false};  // the user scrolled up
  clickWithReply(id::kRefreshLog, lines(14));
  EXPECT_EQ(at(), std::pair(2, false)) << "scrolled up, a reload keeps the view";

  // Opening the log again, or another tunnel's, shows the newest lines.
  ui.logView = view{2, false};
  clickWithReply(id::kViewLog, lines(14));
  EXPECT_EQ(at(), std::pair(9, true));
  select("t2");
  ui.logView = view{2, false};
  clickWithReply(id::kRefreshLog, lines(6));
  EXPECT_EQ(at(), std::pair(1, true)) << "a reload of another tunnel's log";
}

// The log page follows its log: every two seconds while the window is shown, the box is at its
// last line and nothing else runs, a silent reload; a reload that brings nothing new leaves the
// box alone, and the status line is not touched.
TEST_F(WindowActions, TheLogPageFollowsNewLinesWhileAtTheEnd) {
  using namespace std::chrono_literals;
  signIn();
  const std::string one = create("one");
  // The times are handed to followLog, so the two-second rule is tested without waiting for a
  // clock.
  const auto t0 = std::chrono::steady_clock::now();
  desk.followLog(true, t0);
  EXPECT_FALSE(desk.model().busy) << "not on the log page";
  clickAndSettle(id::kViewLog);
  ASSERT_EQ(desk.model().page, windowPage::logs);
  ui.texts[id::kStatus] = "kept";
  // Tells whether this look began a reload, and applies the reload if so. Without that the window
  // would stay busy and the next look would be refused for the wrong reason.
  const auto follows = [&](bool shown, std::chrono::steady_clock::time_point at) {
    desk.followLog(shown, at);
    if (!desk.model().busy) return false;
    settle();
    return true;
  };
  EXPECT_TRUE(follows(true, t0));
  EXPECT_EQ(status(), "kept") << "a silent reload says nothing";
  EXPECT_FALSE(follows(true, t0 + 1s)) << "within two seconds of the last";
  // Exactly two seconds after the last reload counts as due. The look at one second began nothing
  // and must not have moved that time on.
  EXPECT_TRUE(follows(true, t0 + 2s));
  EXPECT_FALSE(follows(false, t0 + 10s)) << "hidden";
  // A view that is not at its end means that the user is reading older lines. It is set back to
  // the end afterwards, so that the last check can fail to reload for one reason only, the page.
  ui.logView = controlSurface::textView{0, false};
  EXPECT_FALSE(follows(true, t0 + 10s)) << "scrolled up to read";
  ui.logView = controlSurface::textView{0, true};
  desk.action(id::kNavTunnels);
  EXPECT_FALSE(follows(true, t0 + 20s)) << "another page";
  EXPECT_EQ(gatewayRequests("GET", "/api/v1/tunnels/" + one).size(), 0u)
      << "the log is this PC's: the gateway is not asked";
}

// Three failures in a row: a create with a text, a silent refresh with an empty one and a
// sign-out. A failed sign-out must keep the user signed in, in contrast to a successful one, which
// clears the window whatever its body holds.
TEST_F(WindowActions, AnErrorChangesOnlyTheStatusLine) {
  reply(requestKind::state, stateDoc("demo", json::array({tunnelDoc("t1", "one")})));
  desk.model().page = windowPage::create;
  ui.listEvents.clear();
  ui.texts[id::kLogs] = "log";
  desk.finish(nativeResult{requestKind::create, "tunnels", "",
                           Error("TCP/UDP cần local host/port hợp lệ và không dùng Local URL"),
                           false});
  EXPECT_EQ(status(), "TCP/UDP cần local host/port hợp lệ và không dùng Local URL");
  desk.finish(nativeResult{requestKind::refresh, "refresh", "{}", Error(""), true});
  EXPECT_EQ(status(), "") << "an error reply without a text empties the status line, silent or not";
  desk.finish(nativeResult{requestKind::logout, "logout", "", Error("x"), false});
  EXPECT_EQ(desk.model().page, windowPage::create);
  EXPECT_TRUE(signedIn(desk.model()));
  EXPECT_TRUE(ui.listEvents.empty());
  EXPECT_EQ(ui.texts[id::kLogs], "log");
  // The buttons come back after a failure.
  EXPECT_TRUE(ui.enabled[id::kSync]);
}

// --- through the control API and the development gateway ----------------------------------------

TEST_F(WindowActions, StartUpRestoreWithoutASessionStaysOnLogin) {
  // Start-up begins the restore request by itself, so the window is busy before the user has done
  // anything. With no remembered sign-in the reply has no user, and the login page stays.
  desk.started();
  EXPECT_TRUE(desk.model().busy);
  EXPECT_FALSE(ui.enabled[id::kSignIn]) << "buttons are off while the request runs";
  settle();
  EXPECT_EQ(desk.model().page, windowPage::login);
  EXPECT_EQ(status(), text::kSignInToSync);
  EXPECT_TRUE(ui.enabled[id::kSignIn]);
}

// The field is checked while the request is still running, before its outcome is known. The
// password was made visible first, so the test also sees the display and the button's caption go
// back to hidden.
TEST_F(WindowActions, SignInClearsThePasswordWhateverTheOutcome) {
  desk.action(id::kShowPassword);  // shown in clear before signing in
  ui.texts[id::kUsername] = "demo";
  ui.texts[id::kPassword] = "wrong";
  desk.action(id::kSignIn);
  EXPECT_TRUE(desk.model().busy);
  EXPECT_EQ(ui.texts[id::kPassword], "");
  EXPECT_FALSE(desk.model().passwordVisible);
  EXPECT_FALSE(ui.passwordShown);
  EXPECT_EQ(ui.texts[id::kShowPassword], text::kShowPassword);
  settle();
  EXPECT_EQ(status(), "invalid username or password");
  EXPECT_EQ(desk.model().page, windowPage::login);
  EXPECT_FALSE(signedIn(desk.model()));

  // Enter on the login page signs in, the user name as typed, remember from the box.
  ui.texts[id::kUsername] = "  demo ";
  ui.texts[id::kPassword] = "demo-password";
  ui.remember = false;
  // The return key takes the same path as the button, so the fields are read and the password
  // cleared in the same way. The name goes out with its spaces, and the sign-in succeeds all the
  // same.
  ASSERT_TRUE(desk.returnKey());
  ASSERT_TRUE(desk.model().busy);
  settle();
  EXPECT_EQ(status(), text::kSignInDone);
  EXPECT_EQ(desk.model().page, windowPage::workspace);
  EXPECT_EQ(ui.texts[id::kIdentity], "@demo");
  EXPECT_FALSE(desk.model().state.SavedSession) << "remember was unchecked";
  EXPECT_FALSE(desk.returnKey()) << "Enter signs in on the login page only";
}

TEST_F(WindowActions, CreateReadsOnlyTheFieldsOfItsProtocol) {
  signIn();
  desk.model().page = windowPage::create;

  // tcp: host and port, never the URL.
  ui.reads.clear();
  ui.texts[id::kHost] = " 127.0.0.1 ";
  ui.texts[id::kLocalURL] = "not a url";
  std::string tcp = create("game", " 8080 ");
  EXPECT_FALSE(tcp.empty()) << status();
  EXPECT_EQ(ui.reads.count(id::kLocalURL), 0u);
  EXPECT_EQ(ui.reads.count(id::kHost), 1u);
  // The window parses the port, so it arrives as the number 8080, while the host is sent with its
  // spaces for the endpoint to judge.
  json body = lastCreateBody();
  EXPECT_EQ(body["local_port"], 8080);
  EXPECT_EQ(body["local_host"], " 127.0.0.1 ") << "sent as typed";
  EXPECT_EQ(body["local_url"], "");
  EXPECT_EQ(body["protocol"], "tcp");

  // http: the normalised URL, never host or port.
  desk.model().selectedProtocol = tunnelProtocol::http;
  desk.model().page = windowPage::create;
  ui.reads.clear();
  // Now the port field holds the unusable text. Host and port are taken from the URL, whose scheme
  // and host are lowered and whose closing slash is dropped.
  ui.texts[id::kPort] = "not a port";
  ui.texts[id::kLocalURL] = " HTTP://LocalHost:8080/ ";
  ui.texts[id::kName] = "site";
  clickAndSettle(id::kCreateAndSync);
  EXPECT_EQ(status(), text::kCreated);
  EXPECT_EQ(ui.reads.count(id::kHost), 0u);
  EXPECT_EQ(ui.reads.count(id::kPort), 0u);
  body = lastCreateBody();
  EXPECT_EQ(body["local_url"], "http://localhost:8080");
  EXPECT_EQ(body["local_host"], "localhost");
  EXPECT_EQ(body["local_port"], 8080);
  EXPECT_EQ(body["protocol"], "http");

  // An unusable URL is refused here, without a request.
  desk.model().selectedProtocol = tunnelProtocol::http;
  ui.texts[id::kLocalURL] = "ftp://localhost";
  desk.action(id::kCreateAndSync);
  EXPECT_FALSE(desk.model().busy);
  // Nothing was started, so there is no result to settle; the text comes from the parser's error.
  EXPECT_EQ(status(), state_text::kLocalURL);
}

// After a create the form is as it first was, so the next tunnel is made from what the user types
// for it and not from the last one's name or protocol; a refused create keeps what was typed.
TEST_F(WindowActions, ACreatedTunnelLeavesTheCreateFormEmpty) {
  signIn();
  desk.action(id::kNavCreate);
  // The form is moved away from each of its defaults, protocol and caption included, so that a
  // field the reset forgot would stand out.
  desk.model().selectedProtocol = tunnelProtocol::udp;
  ui.texts[id::kProtocol] = "UDP";
  ui.texts[id::kHost] = "192.168.1.20";
  ui.texts[id::kLocalURL] = "http://127.0.0.1:8080";
  ASSERT_FALSE(create("máy chủ minecraft của tùng", "24454").empty()) << status();
  EXPECT_EQ(ui.texts[id::kName], "");
  EXPECT_EQ(desk.model().selectedProtocol, tunnelProtocol::tcp);
  EXPECT_EQ(ui.texts[id::kProtocol], text::kProtocolTCP);
  EXPECT_EQ(ui.texts[id::kHost], text::kDefaultHost);
  EXPECT_EQ(ui.texts[id::kPort], text::kDefaultPort);
  EXPECT_EQ(ui.texts[id::kLocalURL], text::kDefaultLocalURL);

  desk.action(id::kNavCreate);
  ui.texts[id::kName] = "kept";
  ui.texts[id::kPort] = "0";
  desk.action(id::kCreateAndSync);
  EXPECT_EQ(status(), text::kPortRange);
  EXPECT_EQ(ui.texts[id::kName], "kept") << "nothing typed is lost on a refusal";
  ui.texts[id::kPort] = "25566";
  // The port is now valid, so this create passes the window's own check and fails at the gateway,
  // whose sessions have just been revoked. Both kinds of refusal must leave the form as typed.
  gw.control("POST", "/_dev/sessions/revoke", json::object());
  clickAndSettle(id::kCreateAndSync);
  EXPECT_NE(status(), text::kCreated);
  EXPECT_EQ(ui.texts[id::kName], "kept") << "a create the gateway refused keeps the form";
  EXPECT_EQ(ui.texts[id::kPort], "25566");
}

// The keys: Enter creates from the create page's fields (not from its buttons), Esc goes back
// from the create, logs and settings pages, Delete in the workspace's list asks the delete
// question; a status text goes when the user opens another page.
TEST_F(WindowActions, EnterEscAndDeleteAndTheStatusOfAPage) {
  signIn();
  const std::string one = create("one");
  desk.action(id::kNavCreate);
  EXPECT_EQ(status(), "") << "the workspace's status stays on the workspace";
  ui.texts[id::kName] = "two";
  // The surface's focus is set by hand, because what a key does depends on the focused control and
  // not on the page alone.
  ui.focused = id::kBack;
  EXPECT_FALSE(desk.returnKey()) << "Enter on a button is that button's";
  ui.focused = id::kPort;
  ASSERT_TRUE(desk.returnKey());
  ASSERT_TRUE(desk.model().busy) << "Enter in a field creates";
  settle();
  EXPECT_EQ(status(), text::kCreated);
  EXPECT_EQ(desk.model().page, windowPage::workspace);
  EXPECT_FALSE(desk.returnKey()) << "the workspace has no Enter action";

  for (windowPage from : {windowPage::create, windowPage::logs, windowPage::settings}) {
    // Opened with showPage and not with a click: the logs entry would begin a request for the
    // selected tunnel and leave the window busy, and the next steps would then be ignored.
    desk.showPage(from);
    EXPECT_TRUE(desk.escapeKey());
    EXPECT_EQ(desk.model().page, windowPage::workspace) << static_cast<int>(from);
  }
  EXPECT_FALSE(desk.escapeKey()) << "nothing to go back from";

  select(one);
  ui.focused = id::kName;
  EXPECT_FALSE(desk.deleteKey()) << "Delete outside the list stays the field's";
  ui.focused = id::kList;
  // The answer is no, yet deleteKey returns true: the key was taken by the window, and what the
  // user answers does not hand it back to the control.
  ui.answers.push_back(false);
  EXPECT_TRUE(desk.deleteKey());
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions.back(), "Xóa tunnel one?");
  EXPECT_FALSE(desk.model().busy) << "answered no: nothing is asked";
  ui.answers.push_back(true);
  EXPECT_TRUE(desk.deleteKey());
  ASSERT_TRUE(desk.model().busy);
  settle();
  EXPECT_EQ(status(), text::kDeleted);
}

// F5 refreshes the workspace as "Đồng bộ" does and reloads the log on the log page; the menu key
// opens the tunnel menu only from the list with a tunnel selected; Alt+1 to Alt+4 open the
// navigation column's entries "01" to "04".
TEST_F(WindowActions, FiveRefreshesTheMenuKeyNeedsTheListAndAltDigitsNavigate) {
  // Both keys must refuse before signing in. The return value says whether the window took the
  // key, so false leaves it to the control or the system.
  desk.showPage(windowPage::login);
  EXPECT_FALSE(desk.refreshKey()) << "nothing to refresh before signing in";
  EXPECT_FALSE(desk.altDigitKey(2)) << "the login page has no navigation column";
  signIn();
  const std::string one = create("one");
  ASSERT_EQ(desk.model().page, windowPage::workspace);

  // A count from before is needed, because signing in and creating have asked for the list
  // already. The prefix also matches paths below the list, hence a comparison and no exact number.
  const size_t refreshes = gatewayRequests("GET", "/api/v1/tunnels").size();
  ASSERT_TRUE(desk.refreshKey());
  ASSERT_TRUE(desk.model().busy) << "F5 started the refresh";
  settle();
  EXPECT_EQ(status(), fmt::format(fmt::runtime(text::kSynced), 1));
  EXPECT_GT(gatewayRequests("GET", "/api/v1/tunnels").size(), refreshes);

  select(one);
  ui.focused = id::kSync;
  EXPECT_FALSE(desk.menuKey()) << "the tunnel menu is the list's";
  ui.focused = id::kList;
  EXPECT_TRUE(desk.menuKey());
  // Writing the selection does not tell the window, so the message that a list box would send
  // follows.
  ui.selection = -1;
  desk.command(id::kList, kListSelectionChanged);
  EXPECT_FALSE(desk.menuKey()) << "no tunnel selected";
  select(one);

  struct Case {
    int digit;
    bool taken;
    windowPage page;
  };
  // 2 is tried first, as the workspace is already open and 1 would change nothing there. 0 and 5
  // have no entry, so the page must stay where the row before them left it. 3 is tested on its own
  // below, because it also begins a request.
  const Case cases[] = {
      {2, true, windowPage::create},     {4, true, windowPage::settings},
      {1, true, windowPage::workspace},  {0, false, windowPage::workspace},
      {5, false, windowPage::workspace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digit);
    EXPECT_EQ(desk.altDigitKey(c.digit), c.taken);
    EXPECT_EQ(desk.model().page, c.page);
  }
  ASSERT_TRUE(desk.altDigitKey(3));
  ASSERT_TRUE(desk.model().busy) << "Alt+3 opened the log page with the selected tunnel's log";
  settle();
  EXPECT_EQ(desk.model().page, windowPage::logs);
  ASSERT_TRUE(desk.refreshKey());
  ASSERT_TRUE(desk.model().busy) << "F5 on the log page reloads the log";
  settle();
  EXPECT_EQ(desk.model().page, windowPage::logs);
  desk.showPage(windowPage::create);
  EXPECT_FALSE(desk.refreshKey()) << "the create page has nothing to refresh";
}

// "Chạy" on a tunnel whose run is going says so instead of announcing a start that did nothing.
TEST_F(WindowActions, StartOnARunningTunnelSaysItIsRunning) {
  signIn();
  const std::string one = create("one");
  // The run exists only in this made-up reply, marked silent so that it leaves the status line
  // alone. The engine is not installed in this test, so a start that slipped through would show as
  // a busy window.
  reply(requestKind::refresh,
        stateDoc("demo",
                 json::array({tunnelDoc(one, "one", {{"run_state", {{"status", "running"}}}})})),
        true);
  select(one);
  desk.action(id::kStart);
  EXPECT_FALSE(desk.model().busy) << "nothing to ask";
  EXPECT_EQ(status(), "Tunnel one đang chạy rồi.");
}

// Each refused text must stop in the window: no request, the range text in the status line and an
// unchanged count at the gateway. Texts that are no number become 0 and the twenty nines are held
// at the largest value, so one range check refuses both.
TEST_F(WindowActions, CreatePortTexts) {
  signIn();
  struct Case {
    const char* port;
    bool accepted;
  };
  const Case cases[] = {
      {" 8080 ", true}, {"+8080", true},  {"65535", true},
      {"0", false},     {"65536", false}, {"80a", false},
      {"", false},      {"-1", false},    {"99999999999999999999", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    size_t before = gatewayRequests("POST", "/api/v1/tunnels").size();
    ui.texts[id::kStatus] = "";
    // A name of its own for each case, so that the selection after an accepted create is
    // unambiguous.
    ui.texts[id::kName] = "port-case-" + std::to_string(n++);
    ui.texts[id::kPort] = c.port;
    desk.action(id::kCreateAndSync);
    if (!c.accepted) {
      EXPECT_FALSE(desk.model().busy) << c.port;
      EXPECT_EQ(status(), text::kPortRange) << c.port;
      EXPECT_EQ(gatewayRequests("POST", "/api/v1/tunnels").size(), before) << c.port;
      continue;
    }
    ASSERT_TRUE(desk.model().busy) << c.port;
    settle();
    EXPECT_EQ(status(), text::kCreated) << c.port;
    // The gateway must have received the number that portFieldNumber makes of the text, for
    // example 8080 for "+8080".
    EXPECT_EQ(lastCreateBody()["local_port"], portFieldNumber(c.port)) << c.port;
  }
}

TEST_F(WindowActions, CreatedTunnelIsSelectedByItsName) {
  signIn();
  std::string first = create("alpha");
  ASSERT_FALSE(first.empty());
  struct Case {
    std::string typed;
    std::string stored;
  };
  // Typed and stored names differ in spaces and letter case, the second also in accented letters.
  // The real create endpoint lowers the name here, so this checks that the window's own lowering
  // agrees with it.
  const Case cases[] = {{"  MyServer  ", "myserver"}, {" MÁY CHỦ Đông ", "máy chủ đông"}};
  for (const Case& c : cases) {
    // Starts from another tunnel each time; were the old selection kept, the name check below
    // would fail.
    select(first);
    desk.model().page = windowPage::create;
    ui.texts[id::kName] = c.typed;
    clickAndSettle(id::kCreateAndSync);
    ASSERT_NE(desk.selected(), nullptr) << c.typed;
    EXPECT_EQ(desk.selected()->Name, c.stored) << c.typed;
    EXPECT_EQ(desk.model().page, windowPage::workspace) << c.typed;
    EXPECT_EQ(status(), text::kCreated) << c.typed;
  }
}

TEST_F(WindowActions, RefreshKeepsTheSelectionOrFallsBackToTheFirst) {
  signIn();
  std::string one = create("one"), two = create("two"), three = create("three");
  ASSERT_EQ(desk.model().state.Tunnels.size(), 3u);
  select(three);
  // Deleted at the gateway behind the app's back, so the window learns of it from the next sync
  // alone. The selected tunnel moves up one place and must be found again by its id.
  gw.control("DELETE", "/_dev/tunnels/" + one);
  clickAndSettle(id::kSync);
  ASSERT_NE(desk.selected(), nullptr);
  EXPECT_EQ(desk.selected()->ID, three);
  EXPECT_EQ(ui.items.size(), 2u);
  EXPECT_EQ(status(), "Đã đồng bộ 2 tunnel. Token được bảo vệ bằng Windows DPAPI.");

  gw.control("DELETE", "/_dev/tunnels/" + three);
  // This time the selected tunnel itself is gone. The refresh succeeds silently, so the status
  // line still says 2 although one tunnel is left.
  desk.timerTick();  // silent
  ASSERT_TRUE(desk.model().busy);
  settle();
  ASSERT_NE(desk.selected(), nullptr);
  EXPECT_EQ(desk.selected()->ID, two);
  EXPECT_EQ(ui.selection, 0);
  EXPECT_EQ(status(), "Đã đồng bộ 2 tunnel. Token được bảo vệ bằng Windows DPAPI.")
      << "a silent success says nothing";
}

TEST_F(WindowActions, SilentRefreshFailureAndEngineError) {
  signIn();
  create("one");
  ui.texts[id::kStatus] = "before";
  desk.model().page = windowPage::settings;
  // Answers the next sync with an error and then expires, so the tick further down goes through
  // again. The silent refresh must report this failure but keep page and list.
  gw.addFault({{"path", "/api/v1/tunnels/sync"},
               {"status", 500},
               {"body", R"({"success":false,"error":"busy"})"},
               {"times", 1}});
  desk.timerTick();
  settle();
  EXPECT_EQ(status(), "không thể đồng bộ token tunnel: busy");
  EXPECT_EQ(desk.model().page, windowPage::settings);
  EXPECT_EQ(ui.items.size(), 1u);

  {
    MutexLock lock(a.mu);
    // The refresh itself now succeeds and the error travels inside the state document. It has to
    // show on a silent reply and also replace the success text of an ordinary one.
    a.engineError = "engine check failed";
  }
  desk.timerTick();
  settle();
  EXPECT_EQ(status(), "engine check failed") << "silent, but the engine error shows";
  clickAndSettle(id::kSync);
  EXPECT_EQ(status(), "engine check failed") << "replaces the success text";
}

// The log is opened in the three ways a user can, and each must end on the logs page. Signing out
// then has to clear whatever belonged to the user: log text, name, list and the model's tunnels.
// The workspace is set again before the navigation entry, so that the page change can be seen.
TEST_F(WindowActions, LogsAndSignOut) {
  signIn();
  std::string t = create("one");
  select(t);
  desk.model().page = windowPage::workspace;
  ui.texts[id::kLogs] = text::kLogsHint;
  clickAndSettle(id::kViewLog);
  EXPECT_EQ(desk.model().page, windowPage::logs);
  EXPECT_EQ(ui.texts[id::kLogs], "") << "no run: no lines";
  EXPECT_EQ(status(), text::kLogsSaved);
  clickAndSettle(id::kRefreshLog);
  EXPECT_EQ(desk.model().page, windowPage::logs);
  desk.model().page = windowPage::workspace;
  clickAndSettle(id::kNavLogs);
  EXPECT_EQ(desk.model().page, windowPage::logs);

  ui.texts[id::kLogs] = "some lines";
  clickAndSettle(id::kSignOut);
  EXPECT_EQ(ui.texts[id::kLogs], "");
  EXPECT_EQ(ui.texts[id::kIdentity], text::kNotSignedIn);
  EXPECT_EQ(status(), text::kSignedOut);
  EXPECT_EQ(desk.model().page, windowPage::login);
  EXPECT_TRUE(ui.items.empty());
  EXPECT_FALSE(signedIn(desk.model()));
  EXPECT_TRUE(desk.model().state.Tunnels.empty());
  EXPECT_TRUE(ui.enabled[id::kSignIn]);
}

TEST_F(WindowActions, SignOutIgnoresTheReplyBody) {
  reply(requestKind::state, stateDoc("demo", json::array({tunnelDoc("t1", "one")})));
  desk.model().page = windowPage::workspace;
  // The body is broken on purpose. Decoding it would end in an error text with the user still
  // shown as signed in, although the sign-out had succeeded.
  desk.finish(nativeResult{requestKind::logout, "logout", "{not even json", {}, false});
  EXPECT_EQ(status(), text::kSignedOut);
  EXPECT_EQ(ui.texts[id::kIdentity], text::kNotSignedIn);
  EXPECT_EQ(desk.model().page, windowPage::login);
}

// The token button has two meanings, chosen by the selected tunnel's state: it revokes a valid
// token and issues a new one after that. Each asks its own question, and the button's caption
// changes with the state. `answers` is refilled before each click, since an empty queue means no.
TEST_F(WindowActions, QuestionsGuardDeleteAndToken) {
  signIn();
  std::string t = create("one");
  select(t);

  ui.answers = {false};
  desk.action(id::kDelete);
  EXPECT_FALSE(desk.model().busy) << "no: no request";
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0], "Xóa tunnel one?");

  ui.answers = {true};
  clickAndSettle(id::kToken);
  EXPECT_EQ(ui.questions[1], "Thu hồi token của one? Các kết nối đang dùng token này sẽ bị ngắt.");
  EXPECT_EQ(status(), text::kRevoked);
  ASSERT_NE(desk.selected(), nullptr);
  EXPECT_TRUE(desk.selected()->TokenRevoked);
  EXPECT_EQ(ui.texts[id::kToken], text::kNewToken);

  ui.answers = {true};
  clickAndSettle(id::kToken);
  EXPECT_EQ(ui.questions[2], "Cấp token mới cho one? Token cũ sẽ không được khôi phục.");
  EXPECT_EQ(status(), text::kRotated);
  EXPECT_FALSE(desk.selected()->TokenRevoked);

  ui.answers = {true};
  clickAndSettle(id::kDelete);
  EXPECT_EQ(status(), text::kDeleted);
  EXPECT_TRUE(ui.items.empty());
}

// While the question is open the window is not busy, so the timer may begin a refresh of its own.
// The confirmed delete then becomes a second request in flight, and both results must be taken for
// the window to become idle.
TEST_F(WindowActions, ARefreshDuringAQuestionIsAppliedBeforeOrAfterTheAnswer) {
  signIn();
  std::string t = create("one");
  select(t);
  ui.answers = {true};
  // The question's modal loop dispatches a timer tick: a silent refresh starts meanwhile.
  ui.duringQuestion = [&] { desk.timerTick(); };
  desk.action(id::kDelete);
  ASSERT_TRUE(desk.model().busy);
  ASSERT_TRUE(ui.waitPosted(applied + 1));
  // The second task waits for the slot until the first result has been taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ui.posted(), applied + 1);
  settle();
  settle();
  EXPECT_FALSE(desk.model().busy);
  // The refresh may have run before or after the delete. What is certain in either order is the
  // end: the gateway has no tunnel left.
  EXPECT_EQ(gw.control("GET", "/_dev/tunnels").size(), 0u);
}

// Two requests in flight (a silent refresh started while the question was open, then the
// confirmed delete): the window stays busy until both have finished, whichever ends first.
TEST_F(WindowActions, BusyUntilTheLastRequestInFlightHasFinished) {
  signIn();
  std::string one = create("one");
  create("two");
  select(one);
  ui.answers = {true};
  ui.duringQuestion = [&] { desk.timerTick(); };
  desk.action(id::kDelete);
  // Removed so that a later question would not begin another refresh and disturb the count of
  // requests.
  ui.duringQuestion = nullptr;
  ASSERT_TRUE(desk.model().busy);
  // Takes the first of the two results, whichever request it belongs to. The checks below
  // therefore hold for either order.
  settle();

  EXPECT_TRUE(desk.model().busy) << "one request is still in flight";
  EXPECT_FALSE(ui.enabled[id::kDelete]);
  EXPECT_FALSE(ui.enabled[id::kSignOut]);
  EXPECT_FALSE(desk.mayClose()) << "closing now would end the process mid-request";
  EXPECT_EQ(status(), text::kWaitBeforeClosing);
  // A yes is scripted and the count of questions noted: if the busy check let the click through, a
  // question would be asked and a second delete sent.
  size_t questions = ui.questions.size();
  ui.answers = {true};
  desk.action(id::kDelete);
  desk.timerTick();
  EXPECT_EQ(ui.questions.size(), questions) << "a click while busy is ignored";

  settle();
  EXPECT_FALSE(desk.model().busy);
  EXPECT_TRUE(desk.mayClose());
  // Both results have been taken, and the ignored click and tick posted nothing more. The
  // gateway's log confirms a single delete, and the other tunnel is still there.
  EXPECT_EQ(ui.posted(), applied) << "nothing else was started";
  EXPECT_EQ(gatewayRequests("DELETE", "/api/v1/tunnels/").size(), 1u);
  EXPECT_EQ(gw.control("GET", "/_dev/tunnels").size(), 1u);
}

// A reply is applied as the reply of the action that began it, whatever the tunnel's id makes
// its path end with.
TEST_F(WindowActions, RepliesFollowTheActionNotThePath) {
  signIn();
  // Ids that equal the endings of other routes. Deleting the tunnel "logs" uses the path
  // "tunnels/logs", which a rule going by the path's end would take for a logs reply.
  const std::vector<std::string> ids = {"logs", "start", "stop", "revoke", "rotate"};
  for (const std::string& tunnelID : ids) {
    // The development gateway gives the created tunnel the wanted id. The window still holds the
    // old ids until the sync after the loop.
    std::string made = create("t-" + tunnelID);
    ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + made, {{"id", tunnelID}}).is_null())
        << tunnelID;
  }
  clickAndSettle(id::kSync);
  ASSERT_EQ(desk.model().state.Tunnels.size(), ids.size());

  size_t left = ids.size();
  for (const std::string& tunnelID : ids) {
    select(tunnelID);
    desk.model().page = windowPage::workspace;
    // If the delete's reply were taken for a logs reply, this text would be replaced; if it were
    // taken for a sign-out, the user check below would fail.
    ui.texts[id::kLogs] = "earlier lines";
    ui.answers = {true};
    clickAndSettle(id::kDelete);
    --left;
    EXPECT_EQ(status(), text::kDeleted) << tunnelID;
    EXPECT_EQ(ui.texts[id::kLogs], "earlier lines") << tunnelID;
    EXPECT_EQ(desk.model().state.Tunnels.size(), left)
        << tunnelID << ": the state document was applied";
    EXPECT_EQ(ui.items.size(), left) << tunnelID;
    EXPECT_TRUE(signedIn(desk.model())) << tunnelID;
  }
}

// The keyboard focus after a request: disabling the focused control takes it away while the
// request runs, and it comes back when the request has finished.
TEST_F(WindowActions, FocusComesBackAfterAFailedSignIn) {
  struct Case {
    const char* name;
    int before;  // 0: no control has the focus
    bool enter;  // Enter in the window, else a click on the sign-in button
    int want;
  };
  const Case cases[] = {
      {"Enter in the password field", id::kPassword, true, id::kPassword},
      {"Enter in the name field", id::kUsername, true, id::kUsername},
      {"Enter on the remember box", id::kRemember, true, id::kRemember},
      {"a click on the button", id::kSignIn, false, id::kSignIn},
      {"nothing focused: the password, the name being there", 0, true, id::kPassword},
  };
  // Opens the page once, so each case begins on it; a failed sign-in does not leave it.
  desk.showPage(windowPage::login);
  for (const Case& c : cases) {
    ui.focused = c.before;
    // The name is there in each case. With nothing focused, that is what makes the password field
    // the place to go.
    ui.texts[id::kUsername] = "demo";
    ui.texts[id::kPassword] = "wrong";
    if (c.enter) {
      ASSERT_TRUE(desk.returnKey()) << c.name;
    } else {
      desk.action(id::kSignIn);
    }
    ASSERT_TRUE(desk.model().busy) << c.name;
    EXPECT_EQ(ui.focused, 0) << c.name << ": the focused control is disabled meanwhile";
    settle();
    EXPECT_EQ(status(), "invalid username or password") << c.name;
    EXPECT_EQ(ui.focused, c.want) << c.name;
  }
}

// The README's first step: the name is remembered, the user types the password and presses Enter.
TEST_F(WindowActions, WithTheNameFilledInTypingThePasswordAtOnceSignsIn) {
  struct Case {
    const char* name;
    const char* username;
    int want;
  };
  const Case cases[] = {
      {"a remembered name", "demo", id::kPassword},
      {"no name", "", id::kUsername},
      {"white space only", "  ", id::kUsername},
  };
  for (const Case& c : cases) {
    ui.texts[id::kUsername] = c.username;
    // The rule that places the focus belongs to opening the login page. Without leaving it first,
    // the second and third case would find the page already open.
    desk.model().page = windowPage::workspace;  // left elsewhere: the start shows login anew
    desk.started();
    settle();  // the start-up restore: nobody is signed in
    EXPECT_EQ(ui.focused, c.want) << c.name;
  }
  ui.texts[id::kUsername] = "demo";
  desk.model().page = windowPage::workspace;
  desk.started();
  settle();
  // Types where the focus is and not into the password field by name. With the focus on the name
  // field the text would be added to "demo" and the sign-in would fail.
  ui.texts[ui.focused] += "demo-password";  // typed into whatever has the focus
  ASSERT_TRUE(desk.returnKey());
  settle();
  EXPECT_TRUE(signedIn(desk.model())) << status();
  EXPECT_EQ(desk.model().page, windowPage::workspace);
}

// Three situations for the background refresh: the focus on a button that gets disabled, no focus
// at all, and a focus that the user moves while the request runs. Only the first may end with the
// window moving the focus.
TEST_F(WindowActions, TheSilentRefreshLeavesTheFocusWhereItWas) {
  signIn();
  std::string t = create("one");
  select(t);
  desk.showPage(windowPage::workspace);

  ui.focused = id::kStart;
  // Cleared before each part, since opening the page may have moved the focus. The record catches
  // a move that the final value of `focused` would hide.
  ui.focusMoves.clear();
  desk.timerTick();
  ASSERT_TRUE(desk.model().busy);
  EXPECT_EQ(ui.focused, 0);
  settle();
  EXPECT_EQ(ui.focused, id::kStart) << "back on the button it was on";

  // Nothing focused (the window is inactive, say): nothing gets the focus.
  ui.focused = 0;
  ui.focusMoves.clear();
  desk.timerTick();
  settle();
  EXPECT_TRUE(ui.focusMoves.empty());

  // Moved by the user meanwhile to a control that stays enabled: it stays there.
  ui.focused = id::kSync;
  ui.focusMoves.clear();
  desk.timerTick();
  // The list stays enabled during a request, so the user can move there. The remembered button
  // must not pull the focus back when the reply arrives.
  ui.focused = id::kList;
  settle();
  EXPECT_EQ(ui.focused, id::kList);
  EXPECT_TRUE(ui.focusMoves.empty());
}

TEST_F(WindowActions, OddTunnelIdsReachTheirOwnTunnel) {
  signIn();
  std::string one = create("one"), two = create("two"), three = create("three");
  // The ids are changed at the gateway after the tunnels were made: one with a space, one with a
  // percent sign and one with a slash.
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + one, {{"id", "a b"}}).is_null());
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + two, {{"id", "50%off"}}).is_null());
  ASSERT_FALSE(gw.control("POST", "/_dev/tunnels/" + three, {{"id", "x/y"}}).is_null());
  clickAndSettle(id::kSync);
  ASSERT_EQ(desk.model().state.Tunnels.size(), 3u);

  select("50%off");
  ui.answers = {true};
  clickAndSettle(id::kToken);
  EXPECT_EQ(status(), text::kRevoked);
  // Inside the process the id travels as it is, and it is encoded once on its way to the gateway:
  // "%" becomes "%25" here and the space becomes "%20" in the delete below. The loop after this
  // checks that no other tunnel was touched.
  EXPECT_EQ(gatewayRequests("POST", "/api/v1/tunnels/50%25off/token/revoke").size(), 1u);
  for (const nativeTunnel& t : desk.model().state.Tunnels)
    EXPECT_EQ(t.TokenRevoked, t.ID == "50%off") << t.ID;

  select("a b");
  clickAndSettle(id::kStop);
  EXPECT_EQ(status(), text::kStopped);
  clickAndSettle(id::kViewLog);
  EXPECT_EQ(status(), text::kLogsSaved);
  ui.answers = {true};
  clickAndSettle(id::kDelete);
  EXPECT_EQ(status(), text::kDeleted);
  EXPECT_EQ(gatewayRequests("DELETE", "/api/v1/tunnels/a%20b").size(), 1u);
  std::set<std::string> left;
  for (const nativeTunnel& t : desk.model().state.Tunnels) left.insert(t.ID);
  EXPECT_EQ(left, (std::set<std::string>{"50%off", "x/y"}));

  // An id with "/" cannot stand as one route segment: refused before any question or request.
  select("x/y");
  desk.model().page = windowPage::workspace;
  // Answers are ready but must go unused: the unusable id is found before the question. The page
  // has to stay as well, although the log button would normally open the logs page.
  size_t questions = ui.questions.size();
  ui.answers = {true, true};
  for (int control : {id::kStart, id::kStop, id::kDelete, id::kViewLog, id::kToken}) {
    ui.texts[id::kStatus] = "";
    desk.action(control);
    EXPECT_FALSE(desk.model().busy) << control;
    EXPECT_EQ(status(), text::kBadTunnelID) << control;
    EXPECT_EQ(desk.model().page, windowPage::workspace) << control;
  }
  EXPECT_EQ(ui.questions.size(), questions);
  // Copying and the voice box need no route.
  desk.action(id::kCopyEndpoint);
  EXPECT_EQ(ui.copied.size(), 1u);
}

// --- the tray's and the tunnel menu's commands
// ----------------------------------------------------

TEST_F(WindowActions, MenuCommandsGoThroughTheButtonsRoutesAndTheBusyRule) {
  signIn();
  std::string one = create("one"), two = create("two");
  // The request a command started: its route, taken from the slot before it is applied.
  auto routeOf = [&](const std::function<void()>& command) -> std::string {
    // Runs a command and names the route it used. The result is taken from the slot by hand, as
    // the path is not kept after `finish`. An idle window after the command means that no request
    // was begun.
    command();
    if (!desk.model().busy) return "<none>";
    EXPECT_TRUE(ui.waitPosted(applied + 1));
    ++applied;
    std::optional<nativeResult> r = desk.results().take();
    if (!r) return "<no result>";
    desk.finish(*r);
    return r->path;
  };
  // Replies made up by the test say which run is active.
  json tunnels =
      json::array({tunnelDoc(one, "one", {{"run_state", {{"status", "running"}}}}),
                   tunnelDoc(two, "two"), tunnelDoc("t3", "revoked", {{"token_revoked", true}})});
  // Applied again before each command, because the route's own reply brings the app's real list,
  // which has neither the made-up run nor the tunnel t3.
  reply(requestKind::state, stateDoc("demo", tunnels));
  EXPECT_EQ(routeOf([&] { desk.toggleRun(one); }), "tunnels/" + one + "/stop");
  reply(requestKind::state, stateDoc("demo", tunnels));
  EXPECT_EQ(routeOf([&] { desk.toggleRun(two); }), "tunnels/" + two + "/start");
  reply(requestKind::state, stateDoc("demo", tunnels));
  EXPECT_EQ(routeOf([&] { desk.toggleRun("t3"); }), "<none>") << "a start the button refuses";
  EXPECT_EQ(routeOf([&] { desk.toggleRun("gone"); }), "<none>");
  EXPECT_EQ(routeOf([&] { desk.setAutoStart("gone", true); }), "<none>");

  // The menu commands do not pass through a button that could be disabled, so each has to obey the
  // busy rule itself.
  desk.model().busy = true;
  desk.toggleRun(two);
  desk.setAutoStart(two, true);
  EXPECT_EQ(ui.posted(), applied) << "ignored while busy";
  desk.model().busy = false;

  select(two);
  const std::string mark = routeOf([&] { desk.setAutoStart(two, true); });
  EXPECT_EQ(mark, "tunnels/" + two + "/autostart");

  // The mark route's reply names the selected tunnel's mark; selecting a marked tunnel says so.
  json marked = json::array({tunnelDoc(one, "one"), tunnelDoc(two, "two", {{"auto_start", true}})});
  select(two);
  // The text depends on the mark that the reply gives the selected tunnel, not on what was asked
  // for. That is why `two` is selected first, and why the same kind of reply without the mark says
  // that it is off.
  reply(requestKind::autostart, stateDoc("demo", marked));
  EXPECT_EQ(status(), text::kAutoStartOn);
  select(one);
  // Emptied so that the text found after the selection can only come from selecting the marked
  // tunnel again.
  ui.texts[id::kStatus] = "";
  select(two);
  EXPECT_EQ(status(), text::kAutoStartOn);
  reply(requestKind::autostart,
        stateDoc("demo", json::array({tunnelDoc(one, "one"), tunnelDoc(two, "two")})));
  EXPECT_EQ(status(), text::kAutoStartOff);
}

// The timer's rule: a shown window refreshes at every tick, a hidden one (tray, minimised) at
// most once in five minutes; nobody signed in or a request in flight never.
TEST(RefreshDue, ShownEveryTickHiddenOnceInFiveMinutes) {
  using namespace std::chrono_literals;
  // An arbitrary fixed point; the rule is handed both times and does not read the clock.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct {
    bool signedIn, busy, shown;
    std::optional<std::chrono::steady_clock::time_point> last;
    std::chrono::steady_clock::time_point now;
    bool due;
  } cases[] = {
      {true, false, true, t0, t0 + 5s, true},       {true, false, true, std::nullopt, t0, true},
      {true, false, false, std::nullopt, t0, true}, {true, false, false, t0, t0 + 5s, false},
      {true, false, false, t0, t0 + 299s, false},   {true, false, false, t0, t0 + 300s, true},
      {true, false, false, t0, t0 + 10min, true},   {true, true, true, t0, t0 + 5s, false},
      {true, true, false, t0, t0 + 10min, false},   {false, false, true, std::nullopt, t0, false},
      {false, false, false, t0, t0 + 10min, false},
  };
  // The columns are signed in, busy, shown, last refresh, now and the expected answer. The limit
  // is inclusive: hidden, 299 seconds are too early and 300 are due. A missing last refresh is due
  // at once even when hidden, while busy or signed out refuses however long ago the last one was.
  for (const auto& c : cases) {
    EXPECT_EQ(refreshDue(c.signedIn, c.busy, c.shown, c.last, c.now), c.due)
        << "signed in " << c.signedIn << ", busy " << c.busy << ", shown " << c.shown << ", "
        << (c.last ? std::chrono::duration_cast<std::chrono::seconds>(c.now - *c.last).count() : -1)
        << " s since the last refresh";
  }
}

TEST_F(WindowActions, AHiddenWindowRefreshesOnceInFiveMinutesAndAtOnceWhenShown) {
  using namespace std::chrono_literals;
  signIn();
  create("one");
  const auto t0 = std::chrono::steady_clock::now();
  // The window is told that it is hidden and what time it is, so five minutes pass without
  // waiting. There has been no timed refresh yet, so the first tick is due.
  desk.timerTick(false, t0);
  ASSERT_TRUE(desk.model().busy) << "the first hidden tick refreshes";
  settle();
  for (auto at : {5s, 60s, 295s}) {
    desk.timerTick(false, t0 + at);
    EXPECT_FALSE(desk.model().busy) << "hidden, " << at.count() << " s after the last refresh";
  }
  // Counted from the refresh at t0; the ignored ticks in between must not have moved that time.
  // 300 seconds is the first moment that counts.
  desk.timerTick(false, t0 + 300s);
  ASSERT_TRUE(desk.model().busy) << "five minutes after the last refresh";
  settle();
  desk.timerTick(false, t0 + 305s);
  EXPECT_FALSE(desk.model().busy);
  desk.windowShown(t0 + 306s);
  ASSERT_TRUE(desk.model().busy) << "shown: a refresh at once";
  settle();
  desk.timerTick(true, t0 + 311s);
  EXPECT_TRUE(desk.model().busy) << "shown: every tick";
  settle();

  desk.windowShown(t0 + 312s);
  ASSERT_TRUE(desk.model().busy);
  // This call finds the window busy and cannot begin a refresh, so the wish has to be remembered.
  // The hidden tick at 317 seconds, five after the last refresh, would be refused without it.
  desk.windowShown(t0 + 312s);  // shown again while that refresh runs: the next tick refreshes
  settle();
  desk.timerTick(false, t0 + 317s);
  EXPECT_TRUE(desk.model().busy) << "the refresh that was due while busy";
  settle();

  // A network change or a resume (the network watch's signal): the next hidden tick refreshes,
  // once.
  desk.timerTick(false, t0 + 322s);
  EXPECT_FALSE(desk.model().busy);
  // The signal lifts the five-minute rule once. The tick before it is refused and so is the one
  // after its refresh, which shows that the signal is used up.
  reconnects().notify();
  desk.timerTick(false, t0 + 327s);
  ASSERT_TRUE(desk.model().busy) << "the network changed: a refresh at the next tick";
  settle();
  desk.timerTick(false, t0 + 332s);
  EXPECT_FALSE(desk.model().busy) << "one refresh per change";
}

// The tunnel named by the balloon must become the selected one before the log is asked for, as the
// log page works on the selection. An unknown id keeps selection and page, and begins nothing.
TEST_F(WindowActions, ABalloonClickShowsTheTunnelsLog) {
  signIn();
  std::string one = create("one"), two = create("two");
  select(one);
  desk.showPage(windowPage::settings);
  desk.showTunnelLog(two);
  EXPECT_EQ(desk.model().page, windowPage::logs);
  ASSERT_NE(desk.selected(), nullptr);
  EXPECT_EQ(desk.selected()->ID, two);
  ASSERT_TRUE(desk.model().busy) << "the log is asked for";
  settle();
  EXPECT_EQ(status(), text::kLogsSaved);
  desk.showTunnelLog("gone");
  EXPECT_EQ(desk.selected()->ID, two) << "an id the list does not hold changes nothing";
  EXPECT_TRUE(desk.lookAtRuns(std::chrono::steady_clock::now()).empty()) << "no runs, no notices";
}

// A run begun outside the window (the restore's auto-start after a -tray start, the command line)
// shows in the tray at the next look, not at the next refresh of the gateway's list, which a
// hidden window asks for once in five minutes; so does its end.
TEST_F(WindowActions, TheTrayFollowsTheRunTableWithoutARefresh) {
  ASSERT_NO_FATAL_FAILURE(installEngine());
  signIn();
  create("one");
  const std::string two = create("two");
  // A failed assertion must not leave the engine to outlive the fixture.
  struct stopsEveryRun {
    app& a;
    // An ASSERT leaves the test by returning, so a stop at the end of the body could be skipped. A
    // destructor runs on each way out, and before the fixture's TearDown.
    ~stopsEveryRun() { stopAll(a); }
  } guard{a};
  const auto tooltipAfterLook = [&] {
    (void)desk.lookAtRuns(std::chrono::steady_clock::now());
    return trayTooltip(desk.model());
  };
  EXPECT_EQ(tooltipAfterLook(), "Portwarren Orvane\n0 tunnel đang chạy");

  ASSERT_TRUE(start(a, two, [] { return Status{}; }).ok());
  // The run becomes active on its own thread, so the look is repeated until the tooltip changes or
  // the helper's time is up.
  EXPECT_TRUE(test_support::eventually([&] {
    return tooltipAfterLook() == "Portwarren Orvane\n1 tunnel đang chạy";
  })) << tooltipAfterLook();
  EXPECT_FALSE(desk.model().busy) << "no request was needed";
  // A menu built from the model as it stands now. An entry that is not found comes back as a
  // default menuItem.
  const std::vector<menuItem> items = trayMenu(desk.model(), false);
  const auto item = [&](const std::string& name) {
    for (const menuItem& i : items) {
      if (i.text == name) return i;
    }
    return menuItem{};
  };
  EXPECT_TRUE(item("two").checked) << "the started tunnel's item is checked";
  EXPECT_FALSE(item("one").checked);
  select(two);
  EXPECT_TRUE(ui.enabled[id::kStop]) << "its Stop button follows the run too";

  // Its local service refuses (what the refresh's look found): the tooltip says so, and one
  // notice for the run, however often it is looked at.
  std::shared_ptr<run> r = findRun(a, two);
  ASSERT_TRUE(r);
  // Sets the outcome directly, so the test needs no service that really refuses. The tooltip takes
  // its last line from the run, and the notice names the tunnel by its id.
  r->noteLocalSide(false);
  std::vector<failureNotice> notices = desk.lookAtRuns(std::chrono::steady_clock::now());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].tunnelID, two);
  EXPECT_EQ(notices[0].title, "Tunnel two: dịch vụ local chưa chạy");
  EXPECT_EQ(notices[0].text, "Dịch vụ local chưa chạy ở 127.0.0.1:25565");
  EXPECT_EQ(trayTooltip(desk.model()),
            "Portwarren Orvane\n1 tunnel đang chạy\nDịch vụ local chưa chạy ở 127.0.0.1:25565");
  r->noteLocalSide(true);
  EXPECT_TRUE(desk.lookAtRuns(std::chrono::steady_clock::now()).empty());
  EXPECT_EQ(tooltipAfterLook(), "Portwarren Orvane\n1 tunnel đang chạy");
  // The service has been seen working in between, yet a second failure of the same run gives no
  // new notice. The mark belongs to the run and is not reset by a recovery.
  r->noteLocalSide(false);
  EXPECT_TRUE(desk.lookAtRuns(std::chrono::steady_clock::now()).empty()) << "once per run";

  stop(a, two);
  EXPECT_EQ(tooltipAfterLook(), "Portwarren Orvane\n0 tunnel đang chạy");
}

// What would stop running tunnels asks first: the close button offers to keep running in the
// tray, the tray's "Thoát", "Đăng xuất" and an update offer to go on or cancel; cancel (and a
// closed box) changes nothing. With nothing running nothing is asked.
TEST_F(WindowActions, StoppingRunningTunnelsAsksFirst) {
  using answer = nativeDesktop::closeAnswer;
  using from = nativeDesktop::closeFrom;
  ASSERT_NO_FATAL_FAILURE(installEngine());
  signIn();
  const std::string one = create("one");
  EXPECT_EQ(desk.askToClose(from::window), answer::close);
  EXPECT_TRUE(ui.asked.empty()) << "nothing runs: nothing to ask";

  struct stopsEveryRun {
    app& a;
    ~stopsEveryRun() { stopAll(a); }
  } guard{a};
  ASSERT_TRUE(start(a, one, [] { return Status{}; }).ok());
  const std::string window = "1 tunnel đang chạy sẽ bị dừng. [Chạy nền|Thoát|Hủy]";
  EXPECT_EQ(desk.askToClose(from::window), answer::stay) << "the default answer is cancel";
  // Choices are positions in the offered answers: 0 is the first button, which means keep running
  // in the tray for the window but quit for the tray menu below.
  ui.choices = {0};
  EXPECT_EQ(desk.askToClose(from::window), answer::keepInTray);
  ui.choices = {1};
  EXPECT_EQ(desk.askToClose(from::window), answer::close);
  EXPECT_EQ(ui.asked, std::vector<std::string>(3, window));
  ui.asked.clear();
  ui.choices = {0};
  EXPECT_EQ(desk.askToClose(from::tray), answer::close);
  EXPECT_EQ(desk.askToClose(from::tray), answer::stay);
  EXPECT_EQ(ui.asked, std::vector<std::string>(2, "1 tunnel đang chạy sẽ bị dừng. [Thoát|Hủy]"));

  std::optional<failureNotice> kept = desk.keptInTray();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->title, text::kKeptInTrayTitle);
  EXPECT_FALSE(kept->signIn);
  EXPECT_FALSE(desk.keptInTray().has_value()) << "said once";

  ui.asked.clear();
  // `choices` is empty again, so the answer is cancel: no request may begin and the run must still
  // be active.
  desk.action(id::kSignOut);
  EXPECT_FALSE(desk.model().busy) << "cancelled: no sign-out";
  EXPECT_EQ(ui.asked, std::vector<std::string>{"1 tunnel đang chạy sẽ bị dừng. [Đăng xuất|Hủy]"});
  std::shared_ptr<run> r = findRun(a, one);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isActive()) << "the tunnel runs on";
  ui.choices = {0};
  // With the first answer scripted the sign-out goes through. `r` shares ownership of the run, so
  // its state can still be read after the app has dropped it.
  clickAndSettle(id::kSignOut);
  EXPECT_EQ(status(), text::kSignedOut);
  EXPECT_FALSE(r->isActive()) << "signing out stopped it";
}

// The box marks each step as passed, failed or unknown. The status line takes the text of the
// first failed step, in the order of the steps: with an unknown first step and a failed third one
// it is the third's. Unknown steps are not failures, but they rule out the text that says
// everything is in order.
TEST(WindowCheckView, MarksEveryStepAndNamesTheFirstFailure) {
  auto reply = [](const char* local, const char* engine, const char* pub) {
    return json{{"ok", false},
                {"steps", json::array({{{"name", "local"}, {"status", local}, {"text", "L."}},
                                       {{"name", "engine"}, {"status", engine}, {"text", "E."}},
                                       {{"name", "public"}, {"status", pub}, {"text", "P."}}})}}
        .dump();
  };
  struct tc {
    std::string reply;
    std::string status, box;
  };
  const std::vector<tc> cases = {
      {reply("ok", "ok", "ok"), std::string(text::kCheckAllOK),
       "✓ Dịch vụ local: L.\n✓ Engine và gateway: E.\n✓ Địa chỉ công khai: P."},
      {reply("ok", "failed", "failed"), "E.",
       "✓ Dịch vụ local: L.\n✗ Engine và gateway: E.\n✗ Địa chỉ công khai: P."},
      {reply("unknown", "ok", "failed"), "P.",
       "? Dịch vụ local: L.\n✓ Engine và gateway: E.\n✗ Địa chỉ công khai: P."},
      {reply("unknown", "ok", "unknown"), std::string(text::kCheckNoneFailed),
       "? Dịch vụ local: L.\n✓ Engine và gateway: E.\n? Địa chỉ công khai: P."},
  };
  for (const tc& c : cases) {
    Result<checkView> v = describeCheck(c.reply);
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v.value().status, c.status) << c.reply;
    EXPECT_EQ(v.value().box, c.box) << c.reply;
  }
  EXPECT_FALSE(describeCheck("not json").ok());
}

// A failed step says what to do next, for the tunnel's own service; a step that passed or could
// not tell says nothing more than its text.
TEST(WindowCheckView, AFailedStepSaysWhatToDoNext) {
  // Takes the engine step's text as an argument, because the hint for a failed engine depends on
  // it: the not-running text leads to the advice to start, any other text to the advice to wait.
  const auto reply = [](const char* local, const char* engine, const std::string& engineText,
                        const char* pub) {
    return json{
        {"ok", false},
        {"steps", json::array({{{"name", "local"}, {"status", local}, {"text", "L."}},
                               {{"name", "engine"}, {"status", engine}, {"text", engineText}},
                               {{"name", "public"}, {"status", pub}, {"text", "P."}}})}}
        .dump();
  };
  nativeTunnel game;
  game.Protocol = tunnelProtocol::tcp;
  game.LocalHost = "127.0.0.1";
  game.LocalPort = 25565;
  nativeTunnel site;
  site.Protocol = tunnelProtocol::http;
  site.LocalURL = "http://127.0.0.1:3000";
  const std::string notRunning(api_text::kCheckNotRunning);
  struct tc {
    std::string reply;
    const nativeTunnel* tunnel;
    std::vector<std::string> hints;
    std::vector<checkMark> marks;
  };
  using m = checkMark;
  // The local hint follows the tunnel: a tcp tunnel names its port, 25565, and an http tunnel its
  // URL. Hints stay empty for steps that passed or are unknown, so the list of hints has gaps at
  // those places.
  const std::vector<tc> cases = {
      {reply("failed", "failed", notRunning, "failed"),
       &game,
       {"Hãy bật máy chủ game ở cổng 25565.", std::string(text::kCheckHintStart),
        std::string(text::kCheckHintPublic)},
       {m::failed, m::failed, m::failed}},
      {reply("failed", "ok", "E.", "failed"),
       &site,
       {"Hãy bật dịch vụ web ở http://127.0.0.1:3000.", "", std::string(text::kCheckHintPublic)},
       {m::failed, m::ok, m::failed}},
      {reply("ok", "failed", "not connected", "unknown"),
       &game,
       {"", std::string(text::kCheckHintWait), ""},
       {m::ok, m::failed, m::unknown}},
  };
  for (const tc& c : cases) {
    Result<checkView> v = describeCheck(c.reply, c.tunnel);
    ASSERT_TRUE(v.ok()) << v.error().text();
    // Guards the indexing by step in the loop and after it.
    ASSERT_EQ(v.value().lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(v.value().lines[i].hint, c.hints[i]) << c.reply << " step " << i;
      EXPECT_EQ(v.value().lines[i].mark, c.marks[i]) << c.reply << " step " << i;
    }
    EXPECT_EQ(v.value().lines[0].label, text::kCheckLocalLabel);
    EXPECT_EQ(v.value().lines[0].text, "L.") << "the step's own text stays, under the hint";
  }
}

// The check from either menu: its own request, the busy rule, then a box with the steps and the
// first failure in the status line; the list and the page stay as they were.
TEST_F(WindowActions, TheCheckShowsItsStepsInABoxAndChangesNothingElse) {
  {
    // The tunnel server is on this machine, as the public addresses the gateway gives are.
    MutexLock lock(a.mu);
    a.cfg.Server = "127.0.0.1:8882";
  }
  signIn();
  const std::string one = create("one", "1");  // nothing listens on port 1, no engine runs
  desk.showPage(windowPage::logs);
  // Noted before the check, so that the end of the test can show that no refill took place.
  const size_t listEvents = ui.listEvents.size();

  desk.model().busy = true;
  desk.checkConnection(one);
  EXPECT_EQ(ui.posted(), applied) << "ignored while busy";
  desk.model().busy = false;
  desk.checkConnection("gone");
  EXPECT_FALSE(desk.model().busy) << "an id the list does not hold";

  desk.checkConnection(one);
  ASSERT_TRUE(desk.model().busy);
  EXPECT_EQ(status(), "Đang kiểm tra kết nối của one...");
  settle();
  ASSERT_EQ(ui.informed.size(), 1u);
  EXPECT_EQ(ui.informed[0].second, "Kiểm tra kết nối: one");
  const std::string& box = ui.informed[0].first;
  // The check stops at the colon, because what follows is the reason for the failed connection,
  // which the test does not fix.
  EXPECT_EQ(box.rfind("✗ Dịch vụ local: Không kết nối được dịch vụ local 127.0.0.1:1: ", 0), 0u)
      << box;
  EXPECT_NE(box.find("\n✗ Engine và gateway: " + std::string(api_text::kCheckNotRunning) +
                     "\n✗ Địa chỉ công khai: "),
            std::string::npos)
      << box;
  EXPECT_EQ(status().rfind("Không kết nối được dịch vụ local 127.0.0.1:1: ", 0), 0u) << status();
  // The themed box: each failed step says what to do, for this tunnel's service.
  ASSERT_EQ(ui.checks.size(), 1u);
  ASSERT_EQ(ui.checks[0].lines.size(), 3u);
  EXPECT_EQ(ui.checks[0].lines[0].hint, "Hãy bật máy chủ game ở cổng 1.");
  EXPECT_EQ(ui.checks[0].lines[1].hint, text::kCheckHintStart);
  EXPECT_EQ(ui.listEvents.size(), listEvents) << "the list is not refilled";
  EXPECT_EQ(desk.model().page, windowPage::logs);
  EXPECT_FALSE(desk.model().busy);
}

// The gateway does not answer the remembered sign-in at start: the login page says the client
// is trying again, and the restore that succeeds later opens the workspace as one at start does,
// though it is the timer that asks for the state.
TEST_F(WindowActions, ARestoreTriedAgainSaysSoThenOpensTheWorkspace) {
  {
    MutexLock lock(a.mu);
    // A remembered sign-in is put into the settings by hand: the token comes straight from the
    // gateway and is stored protected, as the restore expects to find it.
    a.cfg.RememberToken = protectSecret(gw.login("demo", "demo-password")).value();
    a.cfg.Username = "demo";
  }
  // The first profile request fails and the later ones pass, so the restore fails once and can
  // succeed when it is tried again.
  gw.addFault({{"path", "/api/v1/profile"}, {"status", 503}, {"times", 1}});
  desk.started();
  settle();
  EXPECT_EQ(desk.model().page, windowPage::login);
  EXPECT_EQ(status(), text::kRestoreRetrying);
  EXPECT_FALSE(desk.model().state.RestoreRetrying.empty());
  // The restore's own task tries again after about two seconds; the timer watches the state.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The timer's requests only ask for the state; the restore is retried by its own task. The loop
  // therefore has a generous deadline, and each round must find that the timer still asks although
  // nobody is signed in yet.
  while (!signedIn(desk.model()) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    desk.timerTick();
    ASSERT_TRUE(desk.model().busy) << "the timer asks for the state while the restore is retried";
    settle();
  }
  ASSERT_TRUE(signedIn(desk.model())) << status();
  EXPECT_EQ(desk.model().page, windowPage::workspace);
  // The ordinary synchronised text and the workspace must appear although the timer's request is a
  // silent one, which would otherwise say nothing and stay on the page.
  EXPECT_EQ(status(), "Đã đồng bộ 0 tunnel. Token được bảo vệ bằng Windows DPAPI.");
  EXPECT_TRUE(desk.model().state.RestoreRetrying.empty());
}

// The session expires while signed in: each silent refresh fails, but the notice comes once per
// refusal, and its click leads to the login page.
TEST_F(WindowActions, ARefusedSessionGivesOneNotice) {
  signIn();
  EXPECT_FALSE(desk.lookAtSession());
  // Ends the session at the gateway while the window still believes itself signed in; the next
  // refresh is the first to find out.
  gw.control("POST", "/_dev/sessions/revoke", json::object());
  desk.timerTick();
  settle();
  std::optional<failureNotice> notice = desk.lookAtSession();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Cần đăng nhập lại");
  EXPECT_EQ(notice->text, text::kSessionRefusedText);
  EXPECT_TRUE(notice->tunnelID.empty());
  // Each of these refreshes is refused again. The notice has to be tied to the change from
  // accepted to refused and not to a failed reply, or the user would get one per tick.
  for (int i = 0; i < 3; ++i) {
    desk.timerTick();
    settle();
    EXPECT_FALSE(desk.lookAtSession()) << "one notice, not one per refresh";
  }
  EXPECT_TRUE(signedIn(desk.model())) << "nothing signs out by itself";
  desk.showSignInAgain();
  EXPECT_EQ(desk.model().page, windowPage::login);
  EXPECT_EQ(status(), text::kSessionRefusedText);
  // A new sign-in clears the refusal; the next one is news again.
  signIn();
  EXPECT_FALSE(desk.lookAtSession());
  gw.control("POST", "/_dev/sessions/revoke", json::object());
  desk.timerTick();
  settle();
  EXPECT_TRUE(desk.lookAtSession());
}

}  // namespace
}  // namespace orvane
