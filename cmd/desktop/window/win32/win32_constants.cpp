// The portable window code names Win32 values without including <windows.h>, so that it builds
// and is tested on any platform. Each copy is checked here against the system header: a copy that
// drifts fails the Windows build. Compile-time checks only; this file has no code.
#include <windows.h>

#include <oleacc.h>

#include <cstddef>

#include "window/accessible.h"
#include "window/controls.h"
#include "window/desktop.h"
#include "window/scale.h"
#include "window/scenes.h"
#include "window/theme.h"

namespace orvane {

// window/controls.h: window, button, edit and list box styles.
static_assert(control_style::kChild == WS_CHILD);
static_assert(control_style::kVisible == WS_VISIBLE);
static_assert(control_style::kTabStop == WS_TABSTOP);
static_assert(control_style::kVScroll == WS_VSCROLL);
static_assert(control_style::kHScroll == WS_HSCROLL);
static_assert(control_style::kStaticNoPrefix == SS_NOPREFIX);
static_assert(control_style::kAutoCheckBox == BS_AUTOCHECKBOX);
static_assert(control_style::kOwnerDraw == BS_OWNERDRAW);
static_assert(control_style::kButtonType == BS_TYPEMASK);
static_assert(control_style::kMultiLine == ES_MULTILINE);
static_assert(control_style::kPassword == ES_PASSWORD);
static_assert(control_style::kAutoVScroll == ES_AUTOVSCROLL);
static_assert(control_style::kAutoHScroll == ES_AUTOHSCROLL);
static_assert(control_style::kReadOnly == ES_READONLY);
static_assert(control_style::kListNotify == LBS_NOTIFY);
static_assert(control_style::kListOwnerDrawFixed == LBS_OWNERDRAWFIXED);
static_assert(control_style::kListHasStrings == LBS_HASSTRINGS);
static_assert(control_style::kListNoIntegralHeight == LBS_NOINTEGRALHEIGHT);

// window/desktop.h: notification codes of WM_COMMAND.
static_assert(kListSelectionChanged == LBN_SELCHANGE);
static_assert(kEditFocusGained == EN_SETFOCUS);
static_assert(kEditFocusLost == EN_KILLFOCUS);
static_assert(kClicked == BN_CLICKED);

// window/scenes.h: DRAWITEMSTRUCT's CtlType and itemState.
static_assert(kOwnerDrawListBox == ODT_LISTBOX);
static_assert(kOwnerDrawButton == ODT_BUTTON);
static_assert(item_state::kSelected == ODS_SELECTED);
static_assert(item_state::kDisabled == ODS_DISABLED);
static_assert(item_state::kFocus == ODS_FOCUS);

// window/theme.h: font weights, DrawTextW formats and COLORREF.
static_assert(kFontWeightNormal == FW_NORMAL);
static_assert(kFontWeightSemibold == FW_SEMIBOLD);
static_assert(text_format::kSingleLine == (DT_LEFT | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS));
static_assert(text_format::kRightLine == (DT_RIGHT | DT_SINGLELINE | DT_END_ELLIPSIS));
static_assert(text_format::kLeftLineCentred ==
              (DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS));
static_assert(text_format::kCentred == (DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS));
static_assert(text_format::kCentredLine == (DT_CENTER | DT_TOP | DT_SINGLELINE));
static_assert(text_format::kWrap == (DT_LEFT | DT_TOP | DT_WORDBREAK));
static_assert(text_format::kCentredWrap == (DT_CENTER | DT_TOP | DT_WORDBREAK));
static_assert(text_format::kNoPrefix == DT_NOPREFIX);
static_assert(colorRef(0x123456) == RGB(0x12, 0x34, 0x56));
static_assert(kCaptionColorRef == colorRef(palette::kPageBackground));
static_assert(kCaptionTextColorRef == colorRef(palette::kInk));

// window/scale.h: nativeRect is handed to the system as a RECT.
static_assert(sizeof(nativeRect) == sizeof(RECT));
static_assert(offsetof(nativeRect, Left) == offsetof(RECT, left));
static_assert(offsetof(nativeRect, Top) == offsetof(RECT, top));
static_assert(offsetof(nativeRect, Right) == offsetof(RECT, right));
static_assert(offsetof(nativeRect, Bottom) == offsetof(RECT, bottom));
// window/accessible.h: Active Accessibility's roles and states.
static_assert(accessible_role::kWindow == ROLE_SYSTEM_WINDOW);
static_assert(accessible_role::kClient == ROLE_SYSTEM_CLIENT);
static_assert(accessible_role::kDialog == ROLE_SYSTEM_DIALOG);
static_assert(accessible_role::kList == ROLE_SYSTEM_LIST);
static_assert(accessible_role::kListItem == ROLE_SYSTEM_LISTITEM);
static_assert(accessible_role::kStaticText == ROLE_SYSTEM_STATICTEXT);
static_assert(accessible_role::kText == ROLE_SYSTEM_TEXT);
static_assert(accessible_role::kPushButton == ROLE_SYSTEM_PUSHBUTTON);
static_assert(accessible_role::kCheckButton == ROLE_SYSTEM_CHECKBUTTON);
static_assert(accessible_state::kUnavailable == STATE_SYSTEM_UNAVAILABLE);
static_assert(accessible_state::kSelected == STATE_SYSTEM_SELECTED);
static_assert(accessible_state::kFocused == STATE_SYSTEM_FOCUSED);
static_assert(accessible_state::kChecked == STATE_SYSTEM_CHECKED);
static_assert(accessible_state::kReadOnly == STATE_SYSTEM_READONLY);
static_assert(accessible_state::kOffscreen == STATE_SYSTEM_OFFSCREEN);
static_assert(accessible_state::kFocusable == STATE_SYSTEM_FOCUSABLE);
static_assert(accessible_state::kSelectable == STATE_SYSTEM_SELECTABLE);
static_assert(accessible_state::kProtected == STATE_SYSTEM_PROTECTED);

}  // namespace orvane
