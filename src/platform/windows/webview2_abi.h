#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

// The WebView2 runtime's binary interface as far as the host uses it: interface identifiers and, for each
// interface, its methods in the order of the runtime's virtual tables. A slot out of order calls the wrong
// method on the real runtime, so every table here is complete up to the last method anyone calls through it;
// methods nobody calls keep their place with loose parameter types. The fake runtime of the tests implements
// the same declarations.
namespace kd::platform::wv2 {

// {b96d755e-0319-4e92-a296-23436f46a1fc} and the like, as the runtime names them.
inline constexpr GUID iid_environment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID iid_controller = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID iid_controller2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID iid_web_view = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID iid_settings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID iid_navigation_starting_args
    = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr GUID iid_new_window_requested_args
    = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID iid_web_message_received_args
    = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID iid_web_resource_requested_args
    = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr GUID iid_web_resource_request
    = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr GUID iid_web_resource_response
    = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr GUID iid_process_failed_args
    = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// The objects the host implements: the environment's options, and the handlers.
inline constexpr GUID iid_environment_options
    = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
inline constexpr GUID iid_environment_completed
    = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID iid_controller_completed
    = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_content_loading_handler
    = {0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
inline constexpr GUID iid_navigation_starting_handler
    = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iid_new_window_requested_handler
    = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iid_web_message_received_handler
    = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID iid_web_resource_requested_handler
    = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID iid_process_failed_handler
    = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID iid_add_script_completed
    = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID iid_execute_script_completed
    = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};

struct Token {
    std::int64_t value;
};

// Bytes in this order, alpha first; the runtime takes only 0 or 255 as alpha.
struct Colour {
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT: every kind of request.
inline constexpr int resource_context_all = 0;

// COREWEBVIEW2_PROCESS_FAILED_KIND: the browser process is gone (and the view with it); the others leave
// the view standing.
inline constexpr int browser_process_exited = 0;
inline constexpr int render_process_exited = 1;
inline constexpr int render_process_unresponsive = 2;

#define KD_WV2_METHOD(name) virtual HRESULT STDMETHODCALLTYPE name

struct WebView;
struct Controller;
struct Environment;
struct WebResourceResponse;

struct EnvironmentCompleted : IUnknown {
    KD_WV2_METHOD(Invoke)(HRESULT result, Environment* environment) = 0;
};

struct ControllerCompleted : IUnknown {
    KD_WV2_METHOD(Invoke)(HRESULT result, Controller* controller) = 0;
};

struct AddScriptCompleted : IUnknown {
    KD_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR id) = 0;
};

struct ExecuteScriptCompleted : IUnknown {
    KD_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR result_json) = 0;
};

struct EnvironmentOptions : IUnknown {
    KD_WV2_METHOD(get_AdditionalBrowserArguments)(LPWSTR* value) = 0;
    KD_WV2_METHOD(put_AdditionalBrowserArguments)(LPCWSTR value) = 0;
    KD_WV2_METHOD(get_Language)(LPWSTR* value) = 0;
    KD_WV2_METHOD(put_Language)(LPCWSTR value) = 0;
    KD_WV2_METHOD(get_TargetCompatibleBrowserVersion)(LPWSTR* value) = 0;
    KD_WV2_METHOD(put_TargetCompatibleBrowserVersion)(LPCWSTR value) = 0;
    KD_WV2_METHOD(get_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL* allow) = 0;
    KD_WV2_METHOD(put_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL allow) = 0;
};

struct Environment : IUnknown {
    KD_WV2_METHOD(CreateCoreWebView2Controller)(HWND parent, ControllerCompleted* handler) = 0;
    KD_WV2_METHOD(CreateWebResourceResponse)(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                             WebResourceResponse** response) = 0;
    KD_WV2_METHOD(get_BrowserVersionString)(LPWSTR* version) = 0;
    KD_WV2_METHOD(add_NewBrowserVersionAvailable)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_NewBrowserVersionAvailable)(Token token) = 0;
};

struct Controller : IUnknown {
    KD_WV2_METHOD(get_IsVisible)(BOOL* visible) = 0;
    KD_WV2_METHOD(put_IsVisible)(BOOL visible) = 0;
    KD_WV2_METHOD(get_Bounds)(RECT* bounds) = 0;
    KD_WV2_METHOD(put_Bounds)(RECT bounds) = 0;
    KD_WV2_METHOD(get_ZoomFactor)(double* factor) = 0;
    KD_WV2_METHOD(put_ZoomFactor)(double factor) = 0;
    KD_WV2_METHOD(add_ZoomFactorChanged)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_ZoomFactorChanged)(Token token) = 0;
    KD_WV2_METHOD(SetBoundsAndZoomFactor)(RECT bounds, double factor) = 0;
    KD_WV2_METHOD(MoveFocus)(int reason) = 0;
    KD_WV2_METHOD(add_MoveFocusRequested)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_MoveFocusRequested)(Token token) = 0;
    KD_WV2_METHOD(add_GotFocus)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_GotFocus)(Token token) = 0;
    KD_WV2_METHOD(add_LostFocus)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_LostFocus)(Token token) = 0;
    KD_WV2_METHOD(add_AcceleratorKeyPressed)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_AcceleratorKeyPressed)(Token token) = 0;
    KD_WV2_METHOD(get_ParentWindow)(HWND* parent) = 0;
    KD_WV2_METHOD(put_ParentWindow)(HWND parent) = 0;
    KD_WV2_METHOD(NotifyParentWindowPositionChanged)() = 0;
    KD_WV2_METHOD(Close)() = 0;
    KD_WV2_METHOD(get_CoreWebView2)(WebView** view) = 0;
};

struct Controller2 : Controller {
    KD_WV2_METHOD(get_DefaultBackgroundColor)(Colour* colour) = 0;
    KD_WV2_METHOD(put_DefaultBackgroundColor)(Colour colour) = 0;
};

struct Settings : IUnknown {
    KD_WV2_METHOD(get_IsScriptEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_IsScriptEnabled)(BOOL value) = 0;
    KD_WV2_METHOD(get_IsWebMessageEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_IsWebMessageEnabled)(BOOL value) = 0;
    KD_WV2_METHOD(get_AreDefaultScriptDialogsEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_AreDefaultScriptDialogsEnabled)(BOOL value) = 0;
    KD_WV2_METHOD(get_IsStatusBarEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_IsStatusBarEnabled)(BOOL value) = 0;
    KD_WV2_METHOD(get_AreDevToolsEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_AreDevToolsEnabled)(BOOL value) = 0;
    KD_WV2_METHOD(get_AreDefaultContextMenusEnabled)(BOOL* value) = 0;
    KD_WV2_METHOD(put_AreDefaultContextMenusEnabled)(BOOL value) = 0;
};

struct NavigationStartingArgs : IUnknown {
    KD_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
    KD_WV2_METHOD(get_IsUserInitiated)(BOOL* value) = 0;
    KD_WV2_METHOD(get_IsRedirected)(BOOL* value) = 0;
    KD_WV2_METHOD(get_RequestHeaders)(IUnknown** headers) = 0;
    KD_WV2_METHOD(get_Cancel)(BOOL* cancel) = 0;
    KD_WV2_METHOD(put_Cancel)(BOOL cancel) = 0;
    KD_WV2_METHOD(get_NavigationId)(UINT64* id) = 0;
};

struct NewWindowRequestedArgs : IUnknown {
    KD_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
    KD_WV2_METHOD(put_NewWindow)(WebView* window) = 0;
    KD_WV2_METHOD(get_NewWindow)(WebView** window) = 0;
    KD_WV2_METHOD(put_Handled)(BOOL handled) = 0;
    KD_WV2_METHOD(get_Handled)(BOOL* handled) = 0;
};

struct WebMessageReceivedArgs : IUnknown {
    KD_WV2_METHOD(get_Source)(LPWSTR* source) = 0;
    KD_WV2_METHOD(get_WebMessageAsJson)(LPWSTR* json) = 0;
    KD_WV2_METHOD(TryGetWebMessageAsString)(LPWSTR* text) = 0;
};

struct WebResourceRequest : IUnknown {
    KD_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
    KD_WV2_METHOD(put_Uri)(LPCWSTR uri) = 0;
    KD_WV2_METHOD(get_Method)(LPWSTR* method) = 0;
};

// Made by Environment::CreateWebResourceResponse; the host calls nothing on it.
struct WebResourceResponse : IUnknown {
    KD_WV2_METHOD(get_Content)(IStream** content) = 0;
    KD_WV2_METHOD(put_Content)(IStream* content) = 0;
    KD_WV2_METHOD(get_Headers)(IUnknown** headers) = 0;
    KD_WV2_METHOD(get_StatusCode)(int* status) = 0;
    KD_WV2_METHOD(put_StatusCode)(int status) = 0;
    KD_WV2_METHOD(get_ReasonPhrase)(LPWSTR* reason) = 0;
    KD_WV2_METHOD(put_ReasonPhrase)(LPCWSTR reason) = 0;
};

struct WebResourceRequestedArgs : IUnknown {
    KD_WV2_METHOD(get_Request)(WebResourceRequest** request) = 0;
    KD_WV2_METHOD(get_Response)(WebResourceResponse** response) = 0;
    KD_WV2_METHOD(put_Response)(WebResourceResponse* response) = 0;
};

struct ProcessFailedArgs : IUnknown {
    KD_WV2_METHOD(get_ProcessFailedKind)(int* kind) = 0;
};

struct NavigationStartingHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, NavigationStartingArgs* args) = 0;
};

// Its arguments hold nothing the host reads.
struct ContentLoadingHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, IUnknown* args) = 0;
};

struct NewWindowRequestedHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, NewWindowRequestedArgs* args) = 0;
};

struct WebMessageReceivedHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, WebMessageReceivedArgs* args) = 0;
};

struct WebResourceRequestedHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, WebResourceRequestedArgs* args) = 0;
};

struct ProcessFailedHandler : IUnknown {
    KD_WV2_METHOD(Invoke)(WebView* sender, ProcessFailedArgs* args) = 0;
};

struct WebView : IUnknown {
    KD_WV2_METHOD(get_Settings)(Settings** settings) = 0;
    KD_WV2_METHOD(get_Source)(LPWSTR* uri) = 0;
    KD_WV2_METHOD(Navigate)(LPCWSTR uri) = 0;
    KD_WV2_METHOD(NavigateToString)(LPCWSTR html) = 0;
    KD_WV2_METHOD(add_NavigationStarting)(NavigationStartingHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_NavigationStarting)(Token token) = 0;
    // A new document of the main frame: not for a navigation within the same document.
    KD_WV2_METHOD(add_ContentLoading)(ContentLoadingHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_ContentLoading)(Token token) = 0;
    KD_WV2_METHOD(add_SourceChanged)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_SourceChanged)(Token token) = 0;
    KD_WV2_METHOD(add_HistoryChanged)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_HistoryChanged)(Token token) = 0;
    KD_WV2_METHOD(add_NavigationCompleted)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_NavigationCompleted)(Token token) = 0;
    // Frames raise their own navigations through the same handler type as the main frame.
    KD_WV2_METHOD(add_FrameNavigationStarting)(NavigationStartingHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_FrameNavigationStarting)(Token token) = 0;
    KD_WV2_METHOD(add_FrameNavigationCompleted)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_FrameNavigationCompleted)(Token token) = 0;
    KD_WV2_METHOD(add_ScriptDialogOpening)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_ScriptDialogOpening)(Token token) = 0;
    KD_WV2_METHOD(add_PermissionRequested)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_PermissionRequested)(Token token) = 0;
    KD_WV2_METHOD(add_ProcessFailed)(ProcessFailedHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_ProcessFailed)(Token token) = 0;
    KD_WV2_METHOD(AddScriptToExecuteOnDocumentCreated)(LPCWSTR script, AddScriptCompleted* handler) = 0;
    KD_WV2_METHOD(RemoveScriptToExecuteOnDocumentCreated)(LPCWSTR id) = 0;
    KD_WV2_METHOD(ExecuteScript)(LPCWSTR script, ExecuteScriptCompleted* handler) = 0;
    KD_WV2_METHOD(CapturePreview)(int format, IStream* stream, IUnknown* handler) = 0;
    KD_WV2_METHOD(Reload)() = 0;
    KD_WV2_METHOD(PostWebMessageAsJson)(LPCWSTR json) = 0;
    KD_WV2_METHOD(PostWebMessageAsString)(LPCWSTR text) = 0;
    KD_WV2_METHOD(add_WebMessageReceived)(WebMessageReceivedHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_WebMessageReceived)(Token token) = 0;
    KD_WV2_METHOD(CallDevToolsProtocolMethod)(LPCWSTR method, LPCWSTR parameters, IUnknown* handler) = 0;
    KD_WV2_METHOD(get_BrowserProcessId)(UINT32* id) = 0;
    KD_WV2_METHOD(get_CanGoBack)(BOOL* value) = 0;
    KD_WV2_METHOD(get_CanGoForward)(BOOL* value) = 0;
    KD_WV2_METHOD(GoBack)() = 0;
    KD_WV2_METHOD(GoForward)() = 0;
    KD_WV2_METHOD(GetDevToolsProtocolEventReceiver)(LPCWSTR event, IUnknown** receiver) = 0;
    KD_WV2_METHOD(Stop)() = 0;
    KD_WV2_METHOD(add_NewWindowRequested)(NewWindowRequestedHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_NewWindowRequested)(Token token) = 0;
    KD_WV2_METHOD(add_DocumentTitleChanged)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_DocumentTitleChanged)(Token token) = 0;
    KD_WV2_METHOD(get_DocumentTitle)(LPWSTR* title) = 0;
    KD_WV2_METHOD(AddHostObjectToScript)(LPCWSTR name, VARIANT* object) = 0;
    KD_WV2_METHOD(RemoveHostObjectFromScript)(LPCWSTR name) = 0;
    KD_WV2_METHOD(OpenDevToolsWindow)() = 0;
    KD_WV2_METHOD(add_ContainsFullScreenElementChanged)(IUnknown* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_ContainsFullScreenElementChanged)(Token token) = 0;
    KD_WV2_METHOD(get_ContainsFullScreenElement)(BOOL* value) = 0;
    KD_WV2_METHOD(add_WebResourceRequested)(WebResourceRequestedHandler* handler, Token* token) = 0;
    KD_WV2_METHOD(remove_WebResourceRequested)(Token token) = 0;
    KD_WV2_METHOD(AddWebResourceRequestedFilter)(LPCWSTR uri, int context) = 0;
};

#undef KD_WV2_METHOD

// The loader's entry point (WebView2Loader.dll), and the installed runtime's own in its client DLL, which the
// loader calls once it has found the runtime (not part of the published interface).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR data_folder,
                                                               IUnknown* options, EnvironmentCompleted* handler);
using CreateEnvironmentInternal = HRESULT(STDAPICALLTYPE*)(BOOL check_running_instance, int runtime_type,
                                                            LPCWSTR data_folder, IUnknown* options,
                                                            EnvironmentCompleted* handler);

} // namespace kd::platform::wv2
