// Our WebView2 declarations against the published SDK, from a table typed in by hand here and
// not derived from the header: every interface's identifier as the SDK prints it, and every
// method with the vtable slot it has in the SDK (0-2 are IUnknown's). The fake runtime shares
// the header, so a wrong slot or identifier there would pass every end-to-end test; this one
// does not share it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/webview2/interfaces.h"

namespace {

namespace wv = corvane::platform::windows::webview2;

// The vtable slot a pointer to a virtual member names. GCC (mingw-w64 included) stores such a
// pointer as 1 + the slot's byte offset in the vtable, plus a this-adjustment.
template <typename MemberFn>
long slot_of(MemberFn fn) {
  // The two words GCC stores for a pointer to member function; for a virtual on 64-bit, slot 3 is
  // byte offset 24, so `ptr` holds 25.
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  };
  // A compiler that lays member pointers out differently fails to build here instead of reading
  // garbage.
  static_assert(sizeof(MemberFn) == sizeof(Representation));
  Representation raw{};
  // Copying the bytes reads the representation without casting the member pointer.
  std::memcpy(&raw, &fn, sizeof raw);
  // An even value is a plain function address rather than a vtable offset, and a non-zero
  // adjustment points to a method reached through a non-primary base. The -1 matches no expected
  // slot, so such a row fails with its name.
  if ((raw.ptr & 1U) == 0 || raw.adjust != 0) {
    return -1;  // not a virtual in the primary vtable
  }
  // Worked back: 64-bit (25 - 1) / 8 = 3; on 32-bit the same slot is offset 12, stored as 13, and
  // (13 - 1) / 4 = 3.
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

// One row of a table: a label for failure messages, the slot measured from our declaration and the
// slot typed in from the SDK.
struct Slot {
  const char* name;
  long actual;
  long expected;
};

// Stringizes the interface and method into a label such as "ICoreWebView2::Navigate" and measures
// the slot from our declaration, so each row is written once by name.
#define SLOT(Iface, Method, expected)                          \
  Slot {                                                       \
#Iface "::" #Method, slot_of(&wv::Iface::Method), expected \
  }

// EXPECT rather than ASSERT, so one run reports every wrong row and not only the first.
void expect_slots(const std::vector<Slot>& table) {
  for (const Slot& s : table) {
    EXPECT_EQ(s.actual, s.expected) << s.name;
  }
}

TEST(WebView2Layout, UnknownMethodsComeFirst) {
  expect_slots({
      // IUnknown also has a template overload of QueryInterface: name the COM one.
      Slot{"ICoreWebView2::QueryInterface",
           slot_of(static_cast<HRESULT (STDMETHODCALLTYPE wv::ICoreWebView2::*)(REFIID, void**)>(
               &wv::ICoreWebView2::QueryInterface)),
           0},
      SLOT(ICoreWebView2, AddRef, 1),
      SLOT(ICoreWebView2, Release, 2),
  });
}

// The environment's own methods start at 3, right after IUnknown's three, so our declaration must
// not put anything between them.
TEST(WebView2Layout, Environment) {
  expect_slots({
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
      SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),
  });
}

// Properties come as get then put and events as add then remove; swapping a pair shows as two rows
// each off by one.
TEST(WebView2Layout, Controller) {
  expect_slots({
      SLOT(ICoreWebView2Controller, get_IsVisible, 3),
      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, get_Bounds, 5),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
      SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
      SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
      SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
      SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
      SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
      SLOT(ICoreWebView2Controller, add_GotFocus, 15),
      SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
      SLOT(ICoreWebView2Controller, add_LostFocus, 17),
      SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
      SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
      SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20),
      SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
      SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
  });
}

// Slots 3 to 60 run without a gap, one per method. A missing, extra or reordered declaration
// shifts every later row, so the first wrong row is nearest the mistake.
TEST(WebView2Layout, WebView) {
  expect_slots({
      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, get_Source, 4),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, NavigateToString, 6),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, remove_NavigationStarting, 8),
      SLOT(ICoreWebView2, add_ContentLoading, 9),
      SLOT(ICoreWebView2, remove_ContentLoading, 10),
      SLOT(ICoreWebView2, add_SourceChanged, 11),
      SLOT(ICoreWebView2, remove_SourceChanged, 12),
      SLOT(ICoreWebView2, add_HistoryChanged, 13),
      SLOT(ICoreWebView2, remove_HistoryChanged, 14),
      SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
      SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
      SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
      SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
      SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
      SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
      SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
      SLOT(ICoreWebView2, add_PermissionRequested, 23),
      SLOT(ICoreWebView2, remove_PermissionRequested, 24),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, remove_ProcessFailed, 26),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
      SLOT(ICoreWebView2, ExecuteScript, 29),
      SLOT(ICoreWebView2, CapturePreview, 30),
      SLOT(ICoreWebView2, Reload, 31),
      SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
      SLOT(ICoreWebView2, PostWebMessageAsString, 33),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
      SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
      SLOT(ICoreWebView2, get_BrowserProcessId, 37),
      SLOT(ICoreWebView2, get_CanGoBack, 38),
      SLOT(ICoreWebView2, get_CanGoForward, 39),
      SLOT(ICoreWebView2, GoBack, 40),
      SLOT(ICoreWebView2, GoForward, 41),
      SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
      SLOT(ICoreWebView2, Stop, 43),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
      SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
      SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
      SLOT(ICoreWebView2, get_DocumentTitle, 48),
      SLOT(ICoreWebView2, AddHostObjectToScript, 49),
      SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
      SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
      SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
      SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
      SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
      SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
      SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
      SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
  });
}

// The numbering runs on from 21 and 23, so these expectations need Settings2 to add its methods
// after all of Settings' and Settings3 after all of Settings2's, each in a single chain.
TEST(WebView2Layout, Settings) {
  expect_slots({
      SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
      SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
      SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
      SLOT(ICoreWebView2Settings2, get_UserAgent, 21),
      SLOT(ICoreWebView2Settings2, put_UserAgent, 22),
      SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled, 23),
      SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24),
  });
}

// The request, the response and the event arguments are each counted from 3, right after
// IUnknown's slots; the same method name in two interfaces is measured separately.
TEST(WebView2Layout, WebResources) {
  expect_slots({
      SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
      SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
      SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
      SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
      SLOT(ICoreWebView2WebResourceRequest, get_Content, 7),
      SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
      SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
      SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
      SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
      SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
      SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
      SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
      SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
      SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
  });
}

// As above, each argument interface restarts at 3; the deferral's Complete is its only method of
// its own.
TEST(WebView2Layout, EventArguments) {
  expect_slots({
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral, 9),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      SLOT(ICoreWebView2Deferral, Complete, 3),
  });
}

// Each handler has one method of its own, so Invoke must sit right after IUnknown's three in every
// one of them.
TEST(WebView2Layout, HandlersHaveInvokeAfterUnknown) {
  expect_slots({
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
  });
}

// StringFromGUID2 writes the braced upper-case form; 40 wide characters hold its 38 characters
// plus the null.
std::string text_of(const GUID& id) {
  wchar_t text[40] = {};
  // The count includes the terminating null, and 0 means the buffer was too small.
  int written = StringFromGUID2(id, text, 40);
  std::string out;
  // Stops before the null; a count of 0 gives an empty string, which then fails the comparison.
  for (int i = 0; i + 1 < written; ++i) {
    // Every character of the braced form is plain ASCII, so casting each wide character to char
    // keeps it unchanged.
    out.push_back(static_cast<char>(text[i]));
  }
  return out;
}

TEST(WebView2Layout, InterfaceIdentifiers) {
  struct Case {
    const char* name;
    GUID actual;
    const char* expected;
  };
  // The expected texts are literals in the same braced upper-case form that text_of produces, so a
  // plain string comparison is enough.
  const Case cases[] = {
      {"Environment", wv::kIidEnvironment, "{B96D755E-0319-4E92-A296-23436F46A1FC}"},
      {"Controller", wv::kIidController, "{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
      {"WebView", wv::kIidWebView, "{76ECEACB-0462-4D94-AC83-423A6793775E}"},
      {"Settings", wv::kIidSettings, "{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
      {"Settings2", wv::kIidSettings2, "{EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}"},
      {"Settings3", wv::kIidSettings3, "{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}"},
      {"Deferral", wv::kIidDeferral, "{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}"},
      {"WebResourceRequest", wv::kIidWebResourceRequest, "{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
      {"WebResourceResponse", wv::kIidWebResourceResponse,
       "{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
      {"WebResourceRequestedEventArgs", wv::kIidWebResourceRequestedEventArgs,
       "{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
      {"WebResourceRequestedEventHandler", wv::kIidWebResourceRequestedEventHandler,
       "{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
      {"NavigationStartingEventArgs", wv::kIidNavigationStartingEventArgs,
       "{5B495469-E119-438A-9B18-7604F25F2E49}"},
      {"NavigationStartingEventHandler", wv::kIidNavigationStartingEventHandler,
       "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
      {"NavigationCompletedEventHandler", wv::kIidNavigationCompletedEventHandler,
       "{D33A35BF-1C49-4F98-93AB-006E0533FE1C}"},
      {"NewWindowRequestedEventArgs", wv::kIidNewWindowRequestedEventArgs,
       "{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
      {"NewWindowRequestedEventHandler", wv::kIidNewWindowRequestedEventHandler,
       "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
      {"WebMessageReceivedEventArgs", wv::kIidWebMessageReceivedEventArgs,
       "{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
      {"WebMessageReceivedEventHandler", wv::kIidWebMessageReceivedEventHandler,
       "{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {"CreateEnvironmentCompletedHandler", wv::kIidCreateEnvironmentCompletedHandler,
       "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"CreateControllerCompletedHandler", wv::kIidCreateControllerCompletedHandler,
       "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"AddScriptCompletedHandler", wv::kIidAddScriptCompletedHandler,
       "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
  };
  // Every row is checked and each failure carries the row's name, so several wrong identifiers
  // show in one run.
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(c.actual), c.expected) << c.name;
  }
}

}  // namespace
