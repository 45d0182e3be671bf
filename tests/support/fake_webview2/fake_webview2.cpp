// A fake WebView2 runtime, built as WebView2Loader.dll: the loader's entry point and the interfaces the host
// uses, over the host's own declarations of them. It does what the runtime would with what the host gives it,
// without a browser: completions come later from the calling thread's message loop, start scripts are
// recorded (no script engine runs them), and the test plays the page through the control functions of
// fake_webview2_control.h.
#include "fake_webview2_control.h"

#include "platform/windows/webview2_com.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kd::platform::wv2;

namespace {

// --- the calling thread's loop ---

constexpr UINT run_task_message = WM_APP + 11;
constexpr wchar_t loop_class[] = L"KdFakeWebView2Loop";

LRESULT CALLBACK loop_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == run_task_message) {
        // Takes back ownership of the function that later() allocated, so it is freed after it has
        // run, even if it throws.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The window belongs to the thread that first asks for it, and only that thread's message loop
// runs the tasks. Completions stay pending until it dispatches messages.
HWND loop_window()
{
    static HWND window = [] {
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = loop_procedure;
        // This module's own class: a copy of the module loaded from another path registers its own.
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&loop_procedure), &klass.hInstance);
        klass.lpszClassName = loop_class;
        ::RegisterClassExW(&klass);
        // A message-only window: it is never shown and gets no broadcasts, but receives posted
        // messages.
        return ::CreateWindowExW(0, loop_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, klass.hInstance, nullptr);
    }();
    return window;
}

// As the runtime does: the completion comes from the message loop, never inside the call that asked for it.
void later(std::function<void()> task)
{
    ::PostMessageW(loop_window(), run_task_message, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// --- objects ---

#define KD_FAKE_NONE(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }
// For events the fake does not raise. Registration fails and leaves the token untouched, so a host
// that starts to depend on one sees the error at once.
#define KD_FAKE_NO_EVENT(name) \
    HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, Token*) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE remove_##name(Token) override { return E_NOTIMPL; }

// What the fake saw and holds; one view at a time (the last made).
struct Fake {
    // What the next environment completion reports; kdfake_reset sets it.
    HRESULT environment_failure = S_OK;
    std::wstring data_folder;
    // The host's calls in the order they were made, each as a word and its argument, such as
    // "navigate " and the address. Tests read them by index.
    std::vector<std::wstring> events;
    int views = 0;
    Colour background{0xff, 0xff, 0xff, 0xff}; // the runtime's white
    RECT bounds{};
    BOOL visible = FALSE;
    // By index: 0 status bar, 1 developer tools, 2 default context menus. They start switched on,
    // so a 0 shows that the host switched one off.
    int settings[3] = {1, 1, 1};
    std::wstring document; // the main frame's current address
    // One slot for each event. An empty slot means the host did not register, and the code that
    // raises the event checks for that first.
    Com<NavigationStartingHandler> navigation_starting;
    Com<NavigationStartingHandler> frame_navigation_starting;
    Com<ContentLoadingHandler> content_loading;
    Com<NewWindowRequestedHandler> new_window_requested;
    Com<WebMessageReceivedHandler> web_message_received;
    Com<WebResourceRequestedHandler> web_resource_requested;
    Com<ProcessFailedHandler> process_failed;
    std::vector<std::wstring> filters;
    WebView* view = nullptr; // not owned: the host's controller owns it
};

// The one state behind every object and control function, made on first use. Nothing locks it, so
// host calls, tasks and control functions have to come from one thread.
Fake& fake()
{
    static Fake state;
    return state;
}

void log(std::wstring event)
{
    fake().events.push_back(std::move(event));
}

// Registering again for the same event replaces the earlier handler; there is no list of handlers
// as in the real runtime.
template<typename T>
void keep(Com<T>& slot, T* handler)
{
    slot = Com<T>::share(handler);
}

// --- settings ---

class FakeSettings final : public Unknown<Settings> {
public:
    // Holds no values itself: every settings object writes to the shared state, so it does not
    // matter which one the host used.
    FakeSettings() : Unknown({iid_settings}) { }
    KD_FAKE_NONE(get_IsScriptEnabled, BOOL*)
    KD_FAKE_NONE(put_IsScriptEnabled, BOOL)
    KD_FAKE_NONE(get_IsWebMessageEnabled, BOOL*)
    KD_FAKE_NONE(put_IsWebMessageEnabled, BOOL)
    KD_FAKE_NONE(get_AreDefaultScriptDialogsEnabled, BOOL*)
    KD_FAKE_NONE(put_AreDefaultScriptDialogsEnabled, BOOL)
    KD_FAKE_NONE(get_IsStatusBarEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return set(0, value); }
    KD_FAKE_NONE(get_AreDevToolsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set(1, value); }
    KD_FAKE_NONE(get_AreDefaultContextMenusEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override { return set(2, value); }

private:
    static HRESULT set(int which, BOOL value)
    {
        // Any nonzero BOOL is stored as 1, so a test can compare with exactly 0 or 1.
        fake().settings[which] = value ? 1 : 0;
        return S_OK;
    }
};

// --- event arguments ---

class FakeNavigationArgs final : public Unknown<NavigationStartingArgs> {
public:
    explicit FakeNavigationArgs(std::wstring uri) : Unknown({iid_navigation_starting_args}), m_uri(std::move(uri)) { }
    // The host gets its own copy of the text; a null copy is reported as lack of memory. The other
    // text getters follow the same pattern.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = task_string(m_uri)) ? S_OK : E_OUTOFMEMORY; }
    KD_FAKE_NONE(get_IsUserInitiated, BOOL*)
    KD_FAKE_NONE(get_IsRedirected, BOOL*)
    KD_FAKE_NONE(get_RequestHeaders, IUnknown**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override
    {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override
    {
        m_cancel = cancel;
        return S_OK;
    }
    KD_FAKE_NONE(get_NavigationId, UINT64*)
    bool cancelled() const { return m_cancel != FALSE; }

private:
    std::wstring m_uri;
    // A handler that never calls put_Cancel lets the navigation go ahead. navigate reads this once
    // the handler has returned.
    BOOL m_cancel = FALSE;
};

// Records the host's answer to a request for a new window. kdfake_new_window reads the two public
// flags after the handler returns; no window is opened.
class FakeNewWindowArgs final : public Unknown<NewWindowRequestedArgs> {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : Unknown({iid_new_window_requested_args}), m_uri(std::move(uri)) { }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = task_string(m_uri)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_NewWindow(WebView* window) override
    {
        // Only whether a window was given is noted; the pointer itself is not kept.
        gave_window = window != nullptr;
        return S_OK;
    }
    KD_FAKE_NONE(get_NewWindow, WebView**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        *value = handled;
        return S_OK;
    }
    bool handled = false;
    bool gave_window = false;

private:
    std::wstring m_uri;
};

class FakeMessageArgs final : public Unknown<WebMessageReceivedArgs> {
public:
    FakeMessageArgs(std::wstring source, std::wstring json) :
        Unknown({iid_web_message_received_args}), m_source(std::move(source)), m_json(std::move(json))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = task_string(m_source)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override
    {
        return (*out = task_string(m_json)) ? S_OK : E_OUTOFMEMORY;
    }
    // Not offered as a string, so the host has to take the message through its JSON form.
    KD_FAKE_NONE(TryGetWebMessageAsString, LPWSTR*)

private:
    std::wstring m_source;
    std::wstring m_json;
};

// Copies the whole content while it is being made, so the stream is not needed later. The COM
// getters are not implemented; the fake reads the public fields directly.
class FakeResponse final : public Unknown<WebResourceResponse> {
public:
    FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers) :
        Unknown({iid_web_resource_response}), status(status), reason(std::move(reason)), headers(std::move(headers))
    {
        if (!content)
            return;
        char chunk[4096];
        ULONG read = 0;
        // A stream may report its end as S_FALSE, which still counts as success, so the number of
        // bytes read has to end the loop as well. Reading starts at the stream's current position.
        while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0)
            body.append(chunk, read);
    }
    KD_FAKE_NONE(get_Content, IStream**)
    KD_FAKE_NONE(put_Content, IStream*)
    KD_FAKE_NONE(get_Headers, IUnknown**)
    KD_FAKE_NONE(get_StatusCode, int*)
    KD_FAKE_NONE(put_StatusCode, int)
    KD_FAKE_NONE(get_ReasonPhrase, LPWSTR*)
    KD_FAKE_NONE(put_ReasonPhrase, LPCWSTR)

    int status;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

class FakeRequest final : public Unknown<WebResourceRequest> {
public:
    FakeRequest(std::wstring uri, std::wstring method) :
        Unknown({iid_web_resource_request}), m_uri(std::move(uri)), m_method(std::move(method))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = task_string(m_uri)) ? S_OK : E_OUTOFMEMORY; }
    KD_FAKE_NONE(put_Uri, LPCWSTR)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override
    {
        return (*out = task_string(m_method)) ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::wstring m_uri;
    std::wstring m_method;
};

class FakeResourceArgs final : public Unknown<WebResourceRequestedArgs> {
public:
    explicit FakeResourceArgs(Com<WebResourceRequest> request) :
        Unknown({iid_web_resource_requested_args}), m_request(std::move(request))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** out) override
    {
        // By COM's rule the caller releases what it gets from an out parameter, so the reference
        // is added on its behalf.
        m_request->AddRef();
        *out = m_request.get();
        return S_OK;
    }
    KD_FAKE_NONE(get_Response, WebResourceResponse**)
    HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) override
    {
        // Only the fake's own responses come back here.
        this->response = Com<FakeResponse>::share(static_cast<FakeResponse*>(response));
        return S_OK;
    }
    // Stays empty when the host lets the request pass; request() then reports it as not answered.
    Com<FakeResponse> response;

private:
    Com<WebResourceRequest> m_request;
};

class FakeProcessFailedArgs final : public Unknown<ProcessFailedArgs> {
public:
    explicit FakeProcessFailedArgs(int kind) : Unknown({iid_process_failed_args}), m_kind(kind) { }
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override
    {
        *kind = m_kind;
        return S_OK;
    }

private:
    int m_kind;
};

// --- the view ---

bool filtered(const std::wstring& uri)
{
    // The filter "app:*" matches "app:x" through its prefix "app:", while "app:x" matches only
    // itself. A lone "*" has an empty prefix and matches every address. Case counts.
    for (const std::wstring& filter : fake().filters) {
        // The filters the host uses: an exact address, or a prefix ending in '*'.
        if (!filter.empty() && filter.back() == L'*' ? uri.starts_with(filter.substr(0, filter.size() - 1))
                                                    : uri == filter)
            return true;
    }
    return false;
}

// Plays one resource request and reports what the host did with it. intercepted tells whether a
// filter matched; unfiltered calls the handler even without a match, so a test can see how the
// host treats an address it did not ask for.
void request(const std::wstring& uri, const std::wstring& method, bool unfiltered, KdFakeResponse* out)
{
    *out = KdFakeResponse{};
    out->intercepted = filtered(uri) ? 1 : 0;
    // With no match and unfiltered false, the handler is not called and the cleared result stands:
    // neither intercepted nor answered.
    if (!(out->intercepted || unfiltered) || !fake().web_resource_requested)
        return;
    Com<FakeResourceArgs> args(new FakeResourceArgs(Com<WebResourceRequest>(new FakeRequest(uri, method))));
    // The handler runs inside this call, so its answer has to be in args when it returns; nothing
    // waits for a later one.
    fake().web_resource_requested->Invoke(fake().view, args.get());
    if (!args->response)
        return;
    out->answered = 1;
    out->status = args->response->status;
    // lstrcpynW cuts a text that is too long and still ends it with a zero, so a long reason or
    // header list arrives shortened.
    lstrcpynW(out->reason, args->response->reason.c_str(), ARRAYSIZE(out->reason));
    lstrcpynW(out->headers, args->response->headers.c_str(), ARRAYSIZE(out->headers));
    const std::string& body = args->response->body;
    // The full size, even when the buffer takes less: for a body twice as long as the buffer,
    // body_size is twice the number of bytes copied. A test has to compare the two before reading
    // body.
    out->body_size = static_cast<int>(body.size());
    memcpy(out->body, body.data(), std::min(body.size(), sizeof out->body));
}

// A navigation as the runtime raises it; the main frame's, when it goes ahead, loads its document.
bool navigate(const std::wstring& uri, bool frame)
{
    Com<NavigationStartingHandler>& handler = frame ? fake().frame_navigation_starting : fake().navigation_starting;
    Com<FakeNavigationArgs> args(new FakeNavigationArgs(uri));
    if (handler)
        handler->Invoke(fake().view, args.get());
    // True means cancelled. The earlier document stays current, and neither its request nor
    // ContentLoading is raised.
    if (args->cancelled())
        return true;
    if (!frame) {
        // The order is what the host observes: the address becomes current, the document is
        // requested, then ContentLoading is raised. A frame's navigation does none of this.
        fake().document = uri;
        KdFakeResponse page;
        request(uri, L"GET", false, &page); // the document itself
        // The handler gets null for its arguments, so it may not read them.
        if (fake().content_loading)
            fake().content_loading->Invoke(fake().view, nullptr);
    }
    return false;
}

// The page's view as the host sees it. Calls are logged, handlers go to the shared slots, and each
// kind of event gives a fixed token of its own. Since the remove functions are not implemented, a
// token cannot be used to unregister.
class FakeWebView final : public Unknown<WebView> {
public:
    FakeWebView() : Unknown({iid_web_view}) { }

    HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) override
    {
        *settings = new FakeSettings;
        return S_OK;
    }
    KD_FAKE_NONE(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        // Logged at the call, while the navigation itself runs from the message loop. The address
        // is copied into the task because the caller's text may be gone by then.
        log(std::wstring(L"navigate ") + uri);
        later([uri = std::wstring(uri)] { navigate(uri, false); });
        return S_OK;
    }
    KD_FAKE_NONE(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* handler, Token* token) override
    {
        keep(fake().navigation_starting, handler);
        token->value = 1;
        return S_OK;
    }
    KD_FAKE_NONE(remove_NavigationStarting, Token)
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ContentLoadingHandler* handler, Token* token) override
    {
        keep(fake().content_loading, handler);
        token->value = 7;
        return S_OK;
    }
    KD_FAKE_NONE(remove_ContentLoading, Token)
    KD_FAKE_NO_EVENT(SourceChanged)
    KD_FAKE_NO_EVENT(HistoryChanged)
    KD_FAKE_NO_EVENT(NavigationCompleted)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStartingHandler* handler, Token* token) override
    {
        keep(fake().frame_navigation_starting, handler);
        token->value = 2;
        return S_OK;
    }
    KD_FAKE_NONE(remove_FrameNavigationStarting, Token)
    KD_FAKE_NO_EVENT(FrameNavigationCompleted)
    KD_FAKE_NO_EVENT(ScriptDialogOpening)
    KD_FAKE_NO_EVENT(PermissionRequested)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailedHandler* handler, Token* token) override
    {
        keep(fake().process_failed, handler);
        token->value = 3;
        return S_OK;
    }
    KD_FAKE_NONE(remove_ProcessFailed, Token)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompleted* handler) override
    {
        log(std::wstring(L"script ") + script);
        // The size after logging serves as the id: with three events before this call, the id is
        // "4". Ids differ until kdfake_reset empties the log.
        const std::wstring id = std::to_wstring(fake().events.size());
        Com<AddScriptCompleted> held = Com<AddScriptCompleted>::share(handler);
        // std::function needs a callable that can be copied. The shared pointer provides that and
        // keeps the handler until the last copy of the task is gone.
        auto shared = std::make_shared<Com<AddScriptCompleted>>(std::move(held));
        // A null handler is accepted: the script is still logged and the task does nothing.
        later([shared, id] {
            if (*shared)
                (*shared)->Invoke(S_OK, id.c_str());
        });
        return S_OK;
    }
    KD_FAKE_NONE(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ExecuteScriptCompleted* handler) override
    {
        // Nothing is evaluated. The completion always reports success with "null", the JSON text
        // for a script without a result.
        log(std::wstring(L"execute ") + script);
        auto shared = std::make_shared<Com<ExecuteScriptCompleted>>(Com<ExecuteScriptCompleted>::share(handler));
        later([shared] {
            if (*shared)
                (*shared)->Invoke(S_OK, L"null");
        });
        return S_OK;
    }
    KD_FAKE_NONE(CapturePreview, int, IStream*, IUnknown*)
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        // Only logged: no navigation, request or ContentLoading follows, so a test that needs them
        // calls kdfake_navigate itself.
        log(L"reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        log(std::wstring(L"post ") + json);
        return S_OK;
    }
    KD_FAKE_NONE(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler, Token* token) override
    {
        keep(fake().web_message_received, handler);
        token->value = 4;
        return S_OK;
    }
    KD_FAKE_NONE(remove_WebMessageReceived, Token)
    KD_FAKE_NONE(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
    KD_FAKE_NONE(get_BrowserProcessId, UINT32*)
    KD_FAKE_NONE(get_CanGoBack, BOOL*)
    KD_FAKE_NONE(get_CanGoForward, BOOL*)
    KD_FAKE_NONE(GoBack)
    KD_FAKE_NONE(GoForward)
    KD_FAKE_NONE(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
    KD_FAKE_NONE(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequestedHandler* handler, Token* token) override
    {
        keep(fake().new_window_requested, handler);
        token->value = 5;
        return S_OK;
    }
    KD_FAKE_NONE(remove_NewWindowRequested, Token)
    KD_FAKE_NO_EVENT(DocumentTitleChanged)
    KD_FAKE_NONE(get_DocumentTitle, LPWSTR*)
    KD_FAKE_NONE(AddHostObjectToScript, LPCWSTR, VARIANT*)
    KD_FAKE_NONE(RemoveHostObjectFromScript, LPCWSTR)
    KD_FAKE_NONE(OpenDevToolsWindow)
    KD_FAKE_NO_EVENT(ContainsFullScreenElementChanged)
    KD_FAKE_NONE(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler* handler, Token* token) override
    {
        keep(fake().web_resource_requested, handler);
        token->value = 6;
        return S_OK;
    }
    KD_FAKE_NONE(remove_WebResourceRequested, Token)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int) override
    {
        // Both logged and stored: the log shows when the host asked, the list decides which
        // requests count as intercepted. The resource kind, the second argument, is ignored.
        log(std::wstring(L"filter ") + uri);
        fake().filters.emplace_back(uri);
        return S_OK;
    }
};

class FakeController final : public Unknown<Controller2> {
public:
    // Making a controller also makes its view the current one, which later events name as their
    // sender.
    FakeController() : Unknown({iid_controller, iid_controller2}), m_view(new FakeWebView) { fake().view = m_view.get(); }
    ~FakeController() override
    {
        // A newer controller may already have put its own view here. When the older one ends after
        // that, it must leave the newer view in place.
        if (fake().view == m_view.get())
            fake().view = nullptr;
    }

    KD_FAKE_NONE(get_IsVisible, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override
    {
        fake().visible = visible;
        return S_OK;
    }
    KD_FAKE_NONE(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        fake().bounds = bounds;
        return S_OK;
    }
    KD_FAKE_NONE(get_ZoomFactor, double*)
    KD_FAKE_NONE(put_ZoomFactor, double)
    KD_FAKE_NO_EVENT(ZoomFactorChanged)
    KD_FAKE_NONE(SetBoundsAndZoomFactor, RECT, double)
    KD_FAKE_NONE(MoveFocus, int)
    KD_FAKE_NO_EVENT(MoveFocusRequested)
    KD_FAKE_NO_EVENT(GotFocus)
    KD_FAKE_NO_EVENT(LostFocus)
    KD_FAKE_NO_EVENT(AcceleratorKeyPressed)
    KD_FAKE_NONE(get_ParentWindow, HWND*)
    KD_FAKE_NONE(put_ParentWindow, HWND)
    KD_FAKE_NONE(NotifyParentWindowPositionChanged)
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // Closing leaves the view and the handlers in place; the current view is cleared only when
        // the controller is destroyed.
        log(L"close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** view) override
    {
        m_view->AddRef();
        *view = m_view.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Colour* colour) override
    {
        *colour = fake().background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Colour colour) override
    {
        fake().background = colour;
        return S_OK;
    }

private:
    Com<FakeWebView> m_view;
};

class FakeEnvironment final : public Unknown<Environment> {
public:
    FakeEnvironment() : Unknown({iid_environment}) { }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerCompleted* handler) override
    {
        // A bad parent window is refused in the call itself, and the handler is then never
        // invoked.
        if (!::IsWindow(parent))
            return E_INVALIDARG;
        auto shared = std::make_shared<Com<ControllerCompleted>>(Com<ControllerCompleted>::share(handler));
        later([shared] {
            // Counted when the completion runs, so kdfake_views does not yet show a request still
            // waiting in the message loop.
            ++fake().views;
            // This reference lasts only for the task. The host has to take its own inside Invoke,
            // or the controller and its view end right after it.
            Com<FakeController> controller(new FakeController);
            (*shared)->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        WebResourceResponse** response) override
    {
        *response = new FakeResponse(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    KD_FAKE_NONE(get_BrowserVersionString, LPWSTR*)
    KD_FAKE_NO_EVENT(NewBrowserVersionAvailable)
};

// Returns the full length without the closing zero, whatever fits: "reload" with size 4 copies
// "rel" and returns 6. A null out or a size of 0 just asks for the length.
int copy_text(const std::wstring& text, wchar_t* out, int size)
{
    if (out && size > 0)
        lstrcpynW(out, text.c_str(), size);
    return static_cast<int>(text.size());
}

} // namespace

// --- the loader's entry point ---

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR data_folder, IUnknown*, EnvironmentCompleted* handler);

// A failure set by the test comes through the completion, while the call itself still returns
// S_OK. Only a missing handler fails directly.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR data_folder, IUnknown*, EnvironmentCompleted* handler)
{
    if (!handler)
        return E_POINTER;
    fake().data_folder = data_folder ? data_folder : L"";
    auto shared = std::make_shared<Com<EnvironmentCompleted>>(Com<EnvironmentCompleted>::share(handler));
    // Taken at the call, so a kdfake_reset before the message loop runs does not change how this
    // request ends.
    const HRESULT failure = fake().environment_failure;
    later([shared, failure] {
        if (FAILED(failure)) {
            (*shared)->Invoke(failure, nullptr);
            return;
        }
        Com<FakeEnvironment> environment(new FakeEnvironment);
        (*shared)->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

// The installed runtime's own entry point in its client DLL (this module copied as EmbeddedBrowserWebView.dll).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL check_running_instance, int runtime_type, LPCWSTR data_folder, IUnknown* options, EnvironmentCompleted* handler)
{
    // Logged first, so a test can tell this way in from the loader's. A true check and a type of 0
    // give "internal 1 0".
    log(L"internal " + std::to_wstring(check_running_instance ? 1 : 0) + L" " + std::to_wstring(runtime_type));
    Com<EnvironmentOptions> read;
    // The options may be missing or refuse the interface; then no "options" event is logged and
    // the environment is made all the same.
    if (options && SUCCEEDED(options->QueryInterface(iid_environment_options, reinterpret_cast<void**>(read.out())))) {
        LPWSTR target = nullptr;
        read->get_TargetCompatibleBrowserVersion(&target);
        log(L"options " + take_string(target));
    }
    // From here both ways in are the same: the folder is recorded and the completion is posted
    // there.
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, data_folder, options, handler);
}

// --- the control interface ---

extern "C" {

__declspec(dllexport) int kdfake_event_count()
{
    return static_cast<int>(fake().events.size());
}

__declspec(dllexport) int kdfake_event(int index, wchar_t* out, int size)
{
    // -1 means no such event, which differs from the 0 that copy_text gives for an empty text.
    if (index < 0 || index >= kdfake_event_count())
        return -1;
    return copy_text(fake().events[index], out, size);
}

__declspec(dllexport) void kdfake_reset(HRESULT failure)
{
    Fake& state = fake();
    // The host's handlers are released outside the state: releasing one may end objects that reach it.
    Fake old = std::move(state);
    // Clears handlers, filters, log and counters. A view that lives on raises no events to the
    // host until the host registers again.
    state = Fake{};
    state.environment_failure = failure;
    // Kept because the host's controller, and with it the view, can outlive a reset. The
    // controller's destructor clears the pointer when it is time.
    state.view = old.view;
}

__declspec(dllexport) int kdfake_views()
{
    return fake().views;
}

__declspec(dllexport) int kdfake_data_folder(wchar_t* out, int size)
{
    return copy_text(fake().data_folder, out, size);
}

// The bytes come out as alpha, red, green, blue. Before the host sets a colour they are all 0xff.
__declspec(dllexport) void kdfake_background(BYTE out[4])
{
    const Colour colour = fake().background;
    out[0] = colour.a;
    out[1] = colour.r;
    out[2] = colour.g;
    out[3] = colour.b;
}

__declspec(dllexport) void kdfake_bounds(RECT* out)
{
    *out = fake().bounds;
}

__declspec(dllexport) int kdfake_visible()
{
    return fake().visible ? 1 : 0;
}

__declspec(dllexport) int kdfake_setting(int which)
{
    // Indexes as in Fake::settings; any other gives -1, which cannot be mistaken for a stored 0 or
    // 1.
    return which >= 0 && which < 3 ? fake().settings[which] : -1;
}

__declspec(dllexport) void kdfake_request(const wchar_t* uri, const wchar_t* method, int unfiltered, KdFakeResponse* out)
{
    request(uri, method, unfiltered != 0, out);
}

// Unlike the view's Navigate, this logs nothing and runs the handlers before it returns, so the
// result is known at once: 1 when the host cancelled, otherwise 0.
__declspec(dllexport) int kdfake_navigate(const wchar_t* uri, int frame)
{
    return navigate(uri, frame != 0) ? 1 : 0;
}

__declspec(dllexport) int kdfake_new_window(const wchar_t* uri, int* gave_window)
{
    // The arguments are held here past the handler's return, because the flags are read from them
    // afterwards. Without a handler both answers are 0.
    Com<FakeNewWindowArgs> args(new FakeNewWindowArgs(uri));
    if (fake().new_window_requested)
        fake().new_window_requested->Invoke(fake().view, args.get());
    if (gave_window)
        *gave_window = args->gave_window ? 1 : 0;
    return args->handled ? 1 : 0;
}

__declspec(dllexport) void kdfake_message(const wchar_t* source, const wchar_t* json)
{
    // The source is passed on as given, so a test can post as any page and see whether the host
    // accepts it.
    Com<FakeMessageArgs> args(new FakeMessageArgs(source, json));
    if (fake().web_message_received)
        fake().web_message_received->Invoke(fake().view, args.get());
}

__declspec(dllexport) void kdfake_process_failed(int kind)
{
    // The kind goes to the host unchanged. The fake's own state stays as it was: the view and its
    // document remain current after the failure.
    Com<FakeProcessFailedArgs> args(new FakeProcessFailedArgs(kind));
    if (fake().process_failed)
        fake().process_failed->Invoke(fake().view, args.get());
}

} // extern "C"
