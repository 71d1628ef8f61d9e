// The window object: the model, the decisions of every window event, and the one-slot queue
// through which request tasks hand their results back. It drives the controls only through a
// `controlSurface`, so all of it runs and is tested without the platform; the Win32 host turns
// messages into these calls. Window thread only, except `resultSlot::put` and the request task.
//
// Lifetime: a request task (`begin`) keeps references to the application, to the controls and to
// this object's result slot, and uses them until it has posted its result. Whoever owns a
// nativeDesktop keeps it, its controls and the application alive until every request begun has
// posted, also after its window has closed: while a confirmation box is open two requests can be
// in flight, and the second may still hand over its result after the window is gone. The Win32
// host therefore never frees its window object; a test takes every posted result before its
// fixture ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "window/model.h"
#include "window/surface.h"
#include "window/tray.h"

namespace orvane {

class app;

// Message-loop and notification codes the window reacts to (Win32 values, checked in
// win32/win32_constants.cpp).
inline constexpr int kListSelectionChanged = 1;  // LBN_SELCHANGE
inline constexpr int kEditFocusGained = 0x0100;  // EN_SETFOCUS
inline constexpr int kEditFocusLost = 0x0200;    // EN_KILLFOCUS
inline constexpr int kClicked = 0;               // BN_CLICKED, or a menu command

// Protocol menu items.
inline constexpr int kMenuTCP = 10001;
inline constexpr int kMenuUDP = 10002;
inline constexpr int kMenuHTTP = 10003;

// What a request was started for. A reply is applied by the kind of its request, never by its
// path: a tunnel id may read "logs" or "start" as well.
enum class requestKind {
  state,  // "restore" at start-up, answered with the state document
  login,
  logout,
  refresh,  // the sync button, and the silent refresh of the timer
  settings,
  create,  // "tunnels"
  start,
  stop,
  remove,  // deleting a tunnel
  revoke,
  rotate,
  logs,
  autostart,  // marking a tunnel to start by itself, or clearing the mark
  check,      // the connection check of a tunnel, answered with the check's steps
  update,     // applying the offered release; on success the process ends
  folder,     // opening the folder of the day logs
};

// One finished request: what it was for, the API path (after "restore" became "state"), the
// reply body, the error and whether it was issued without a user action.
struct nativeResult {
  requestKind kind = requestKind::state;
  std::string path;
  std::string data;
  Status err;
  bool silent = false;
};

// A queue with room for exactly one result, between request tasks and the window thread.
class resultSlot {
 public:
  // Waits while the slot is full, then fills it.
  void put(nativeResult r) EXCLUDES(mu_);
  // Takes the waiting result, if any. Never waits.
  std::optional<nativeResult> take() EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar freed_;
  std::optional<nativeResult> slot_ GUARDED_BY(mu_);
};

class nativeDesktop {
 public:
  nativeDesktop(app& a, controlSurface& controls, double scale);

  windowModel& model() { return model_; }
  const windowModel& model() const { return model_; }
  app& application() { return app_; }
  resultSlot& results() { return results_; }

  // --- Pages and control states ---

  // Makes the page current; applies visibility, the status line's place and the button rules,
  // and moves the focus when the page changed.
  void showPage(windowPage page);
  // Applies the token button's caption and the enable rules.
  void updateButtons();
  // Shows the text in the status line and repaints the window.
  void setStatus(std::string_view text);
  // The tunnel selected in the list, read from the list itself; nullptr for none.
  const nativeTunnel* selected();

  // --- Window events (the host's message loop and window procedure) ---

  // After the window and its controls exist: shows "login" and starts the "restore" request.
  void started();
  // WM_COMMAND with a control id and notification code.
  void command(int id, int code);
  // Enter pressed anywhere in the window. True when it was taken (on the "login" page it signs
  // in; on the "create" page, from one of its fields, it creates the tunnel); false lets the
  // message go on.
  bool returnKey();
  // Esc pressed anywhere in the window: on the "create", "logs" and "settings" pages it goes back
  // as "Quay lại" does. True when it was taken.
  bool escapeKey();
  // Delete pressed: in the tunnel list of the workspace it asks the delete question as "Xóa
  // tunnel" does. True when it was taken; elsewhere (a text field) the key goes on.
  bool deleteKey();
  // F5: on the workspace a refresh as "Đồng bộ" does, on the log page a fresh log as "Lấy log
  // mới" does. True when it was taken (also while busy, when the click would be ignored).
  bool refreshKey();
  // Shift+F10 or the menu key: true when the tunnel menu should open for the selected tunnel,
  // which is when the workspace's list has the focus and a tunnel is selected. The host shows
  // the menu (as for a right click, at the item).
  bool menuKey();
  // Alt with a digit: Alt+1 to Alt+4 open the navigation column's entries, whose captions begin
  // with "01" to "04", on every page that shows the column. True when it was taken.
  bool altDigitKey(int digit);
  // WM_CLOSE: true when the window may be destroyed; while busy it shows the wait text instead.
  bool mayClose();
  // What closing asks for: the close button (and Alt+F4) may keep the window in the tray, the
  // tray's "Thoát" may not. With tunnels running, a question first ("N tunnel đang chạy sẽ bị
  // dừng."): keep running in the tray, quit, or cancel; with none, closing is as mayClose says.
  enum class closeFrom { window, tray };
  enum class closeAnswer { close, keepInTray, stay };
  closeAnswer askToClose(closeFrom from);
  // The window was hidden to keep running in the tray: the notice that says so, the first time
  // only.
  std::optional<failureNotice> keptInTray();
  // WM_TIMER (every 5 s): a silent "refresh" when `refreshDue` says so for a window that is
  // `shown` (visible and not minimised) or not; while the remembered sign-in is tried again, a
  // silent "state" instead (local, no gateway request), so a late restore opens the workspace.
  void timerTick(bool shown = true,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The watch's second: on the log page of a shown window whose log box is at its last line, a
  // silent reload of that log every kLogFollowInterval, so new lines come in as they are written.
  // Nothing while busy, scrolled up, on another page, or with no log shown.
  void followLog(bool shown,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The window has just become visible (from the tray, a second launch, restored from
  // minimised): a silent "refresh" at once while signed in, so what the user sees is not older
  // than this moment; when a request is in flight, at the next tick instead.
  void windowShown(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The result message: takes one result from the slot and applies it.
  void resultArrived();

  // --- Actions and requests ---

  // A click (or Enter on "login" as 101). Ignored while busy.
  void action(int id);
  // Starts a request task for "/api/" + path. `payload` is sent as JSON; none means an empty body.
  // The task refers to the application, the controls and the result slot (see "Lifetime" above).
  // The window is busy until every request begun has finished. Before the buttons are disabled it
  // notes the control that has the keyboard focus, unless a request in flight noted one already.
  void begin(requestKind kind, std::string path, std::string method,
             std::optional<json::Value> payload = std::nullopt, bool silent = false);
  // Applies a finished request on the window thread. When it was the last one in flight and no
  // control has the focus any more, the focus goes back to the noted control if it is still
  // visible and enabled; else, when a user action was among the requests, to the page's first
  // input. Silent requests alone never move the focus anywhere else.
  void finish(const nativeResult& r);

  // --- The tray icon's and the tunnel menu's commands (menus.cpp) ---

  // Starts the listed tunnel with this id when its run is not active, else stops it, through the
  // same requests as "Chạy" and "Dừng". Ignored while busy, for an id the list does not hold and
  // for a start the button would refuse.
  void toggleRun(std::string_view tunnelID);
  // Marks the listed tunnel with this id for starting automatically, or clears the mark, through
  // the autostart route. Ignored while busy and for an id the list does not hold.
  void setAutoStart(std::string_view tunnelID, bool on);
  // Runs the connection check of the listed tunnel with this id (the "check" route); its reply
  // fills the status line and a result box, and changes nothing else. Ignored while busy and for
  // an id the list does not hold.
  void checkConnection(std::string_view tunnelID);
  // Looks at the runs of the listed tunnels, takes their states into the model (so the tray
  // menu and the tooltip count a run that started or ended since the last refresh, such as one
  // the restore's auto-start began) and returns the notices of the failures since the last look
  // (failureWatch). Call about once a second.
  std::vector<failureNotice> lookAtRuns(std::chrono::steady_clock::time_point now);
  // The notice of a session the gateway refused, once per refusal (the application's
  // sessionRefused turning on); none otherwise. Looked at with the runs.
  std::optional<failureNotice> lookAtSession();
  // The session notice was clicked: the login page, with the notice's text in the status line.
  void showSignInAgain();
  // Selects the tunnel with this id and shows its log page (with a fresh log unless busy).
  // Nothing happens when the list does not hold it.
  void showTunnelLog(std::string_view tunnelID);
  // The tray's "Cập nhật lên <version>": POST "update". Ignored while busy or with no offer.
  void applyUpdate();
  // Takes the offered release from the application (as lookAtRuns reads the runs, so the tray
  // item follows it without a refresh) and returns the update notices since the last call: one
  // when a version is offered for the first time, one for each update that failed. Call about
  // once a second.
  std::vector<failureNotice> lookAtUpdate();

 private:
  void syncSelection();
  void giveFocusBack();
  // On the "login" page: whether the user name field holds a name (not only white space).
  bool usernameFilled();

  // The actions that take more than one call (actions.cpp).
  void signIn();
  void createTunnel();
  void togglePassword();
  // A page chosen by the user: a status text belongs to the page it was said on, so it goes when
  // another page opens.
  void navigate(windowPage page);
  // The create page as it first was: no name, TCP, the default host, port and URL. After a
  // create, so that the next tunnel is not made from the last one's fields.
  void resetCreateForm();
  // With tunnels running, asks whether they may stop (proceed, the answer that goes on, or
  // kAnswerCancel); true to go on. With none running, true without asking.
  bool mayStopRunning(std::string_view proceed);
  // The tunnels of the list whose run is going, as the last look at the run table saw them.
  int runningCount() const;
  // Takes the states of the listed tunnels' runs into the model (lookAtRuns' first half).
  std::vector<runLook> followRuns();
  void chooseProtocol();
  void tunnelAction(int id, const nativeTunnel& t);
  void copyEndpoint(const nativeTunnel& t);

  // The steps of `finish` by kind of reply (requests.cpp).
  void applyResult(const nativeResult& r);
  void showLogs(const nativeResult& r);
  void showCheck(const nativeResult& r);
  void signedOut();
  void applyState(const nativeResult& r);
  void refillList(const std::string& keepID, bool created);

  app& app_;
  controlSurface& controls_;
  windowModel model_;
  resultSlot results_;
  // Requests begun and not yet finished; `model_.busy` is this being above zero.
  int inFlight_ = 0;
  // Of the requests in flight: the control that had the focus when they began, and whether one
  // of them came from a user action.
  std::optional<int> focusBefore_;
  bool userRequest_ = false;
  failureWatch failures_;
  std::string announcedUpdate_;               // the version whose notice was shown
  std::vector<failureNotice> updateNotices_;  // failed updates not yet shown
  // When the last "refresh" began; none before the first, or when the next tick must refresh.
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
  // The network watch's notifications (reconnects()) as of the last refresh: one more since
  // means the network changed or the computer resumed, and the next tick refreshes.
  uint64_t networkSeen_ = 0;
  // The list's items as the last refill added them.
  std::vector<std::string> listed_;
  // The tunnel whose log the log box shows, and whether the logs request in flight is a reload
  // ("Lấy log mới") rather than the log being opened.
  std::string logTunnel_;
  bool logReload_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastLogFollow_;
  std::string shownLog_;         // the log box's text as the last logs reply set it
  bool refusalNoticed_ = false;  // the notice of the current refusal was given
  bool keptInTrayNoticed_ = false;
  // The runs whose refusing local service was noticed (once per run).
  std::set<std::shared_ptr<const void>> localDownNoticed_;
};

// How often the log page reloads the log it shows while it follows the newest line.
inline constexpr std::chrono::seconds kLogFollowInterval{2};

// How often a hidden window (in the tray, or minimised) refreshes: nobody looks at its list, which
// it needs only to learn of changes made elsewhere, and the tray menu, the tooltip and the
// notices follow the local run table. Showing the window, a network change or a resume, and a run
// that failed make the next tick refresh at once.
inline constexpr std::chrono::seconds kHiddenRefreshInterval{300};

// Whether the timer's tick starts a silent "refresh": somebody is signed in, no request is in
// flight, and the window is shown (every tick), or it is hidden and no refresh began within
// kHiddenRefreshInterval (or none has yet).
bool refreshDue(bool signedIn, bool busy, bool shown,
                std::optional<std::chrono::steady_clock::time_point> lastRefresh,
                std::chrono::steady_clock::time_point now);

// The error a recorded reply stands for: none below status 400; from 400 on, an error whose
// text is the body's "error" string, or empty text when the body is not such an object.
Status replyError(int status, std::string_view body);

// The API route of an action on a tunnel: "tunnels/" + id + suffix (suffix "" or "/start" and
// the like). The dispatcher splits routes at "/" and takes no escapes, so the id must stand as
// one segment by itself: nothing for an empty id, "." or "..", or an id holding "/". Spaces, "%"
// and every other character pass through unchanged.
std::optional<std::string> tunnelRoute(std::string_view id, std::string_view suffix);

// The number typed in the port field: white space trimmed, an optional sign, decimal digits. Not
// a number gives 0; a number past the 64-bit range gives the nearest 64-bit bound (outside 1 to
// 65535, like every value the caller refuses).
long long portFieldNumber(std::string_view text);

// The text of the voice relay instructions for a tunnel.
std::string voiceSetupInstructions(const nativeTunnel& t);

}  // namespace orvane
