#pragma once

// The control interface of the fake WebView2 runtime (WebView2Loader.dll of tests/support/fake_webview2): plain
// C functions a test resolves from the same module the host loaded, to see what the host did and to play the
// page and the runtime. Texts are UTF-16; a text getter copies at most `size` units (with the terminating
// NUL) and answers the text's whole length, or -1 when there is no such entry.
#include <windows.h>

extern "C" {

// One answer of the host's resource handler.
struct KdFakeResponse {
    int intercepted; // the request met a filter of the host
    int answered;    // the host's handler set a response
    int status;
    wchar_t reason[64];
    wchar_t headers[4096];
    char body[65536];
    int body_size;
};

// The log of what the host asked of the runtime, in order: "script <text>", "navigate <uri>", "reload",
// "execute <text>", "post <json>", "close", "filter <uri>"; started as the installed runtime's client DLL also
// "internal <check running instance> <runtime type>" and "options <target browser version>".
typedef int(__cdecl* KdFakeEventCount)();
typedef int(__cdecl* KdFakeEvent)(int index, wchar_t* out, int size);
// Forgets everything: the log, the handlers, the views. The next environment fails with `failure` (S_OK: none).
typedef void(__cdecl* KdFakeReset)(HRESULT failure);
// Views made, and the user data folder of the last environment.
typedef int(__cdecl* KdFakeViews)();
typedef int(__cdecl* KdFakeDataFolder)(wchar_t* out, int size);
// The last view's default background (alpha, red, green, blue), bounds, visibility and settings
// (0 status bar, 1 dev tools, 2 context menus: 1 on, 0 off).
typedef void(__cdecl* KdFakeBackground)(BYTE out[4]);
typedef void(__cdecl* KdFakeBounds)(RECT* out);
typedef int(__cdecl* KdFakeVisible)();
typedef int(__cdecl* KdFakeSetting)(int which);
// A request of the page: answered through the host's handler when one of its filters takes the address (or
// always, with `unfiltered`).
typedef void(__cdecl* KdFakeRequest)(const wchar_t* uri, const wchar_t* method, int unfiltered, KdFakeResponse* out);
// A navigation of the main frame (frame 0) or of a child frame: answers 1 when the host cancelled it. One of
// the main frame that goes ahead becomes the page's document.
typedef int(__cdecl* KdFakeNavigate)(const wchar_t* uri, int frame);
// window.open of the page: answers 1 when the host handled it; `gave_window` tells whether it gave a window.
typedef int(__cdecl* KdFakeNewWindow)(const wchar_t* uri, int* gave_window);
// A web message of a document (its source) with the JSON the page posted.
typedef void(__cdecl* KdFakeMessage)(const wchar_t* source, const wchar_t* json);
// The runtime's ProcessFailed event of that kind.
typedef void(__cdecl* KdFakeProcessFailed)(int kind);
}
