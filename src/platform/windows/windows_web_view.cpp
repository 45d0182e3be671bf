#include "platform/windows/windows_web_view.h"

#include "common/text_keys.h"
#include "platform/bridge_script.h"
#include "platform/windows/web_view_environment.h"
#include "platform/windows/webview2_com.h"
#include "platform/windows/win_support.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

namespace kd::platform {

using namespace wv2;

namespace {

// --- the main thread ---

constexpr wchar_t dispatch_class[] = L"KestrovaDrulkWebViewDispatch";

// The main thread's message-only window that runs the tasks of other threads; made by the first view, on the
// main thread, and kept for the process.
struct MainThread {
    DWORD id = 0;
    HWND dispatch = nullptr;
};

MainThread& main_thread()
{
    static MainThread thread{::GetCurrentThreadId(), win::make_task_window(dispatch_class)};
    return thread;
}

// Runs the task on the main thread: at once when called there, else from its message loop. A task that cannot
// be queued (the loop is gone) is dropped.
void on_main_thread(std::function<void()> task)
{
    MainThread& thread = main_thread();
    if (::GetCurrentThreadId() == thread.id) {
        try {
            task();
        } catch (...) {
        }
        return;
    }
    (void)win::post_task(thread.dispatch, std::move(task));
}

// --- the view ---

std::string narrow_of(const std::wstring& text)
{
    return win::narrow(text);
}

// Everything the view's handlers reach; the handlers hold it weakly, so the view ends with its owner.
struct ViewCore {
    HWND window = nullptr;
    WebRuntime runtime;
    WindowsWebViewSpec spec;
    std::string origin_prefix; // "<scheme>://<host>/"
    Com<Environment> environment;
    Com<Controller> controller;
    Com<WebView> view;
    // Counts the documents of the main frame: an answer meant for an earlier document is dropped, since the
    // page numbers its calls afresh in each one.
    std::uint64_t document = 0;
    bool closed = false;
    WebViewCreated done; // until the first view is handed over
    // The state holds itself until then: nothing else does while the runtime works.
    std::shared_ptr<ViewCore> creating;
};

using WeakCore = std::weak_ptr<ViewCore>;

void finish(ViewCore& core, Result<std::unique_ptr<WindowsWebView>> outcome)
{
    const std::shared_ptr<ViewCore> held = std::move(core.creating);
    if (auto done = std::exchange(core.done, nullptr))
        done(std::move(outcome));
}

Error hresult_error(const char* what, HRESULT result)
{
    return fail(keys::disk, std::string(what) + ": " + win::error_text(static_cast<DWORD>(result)));
}

bool same_origin(const ViewCore& core, const std::string& uri)
{
    return uri.starts_with(core.origin_prefix);
}

} // namespace

// --- replies ---

struct BridgeReply::State {
    std::atomic<bool> answered{false};
    WeakCore core;
    std::uint64_t document = 0;
    std::int64_t id = 0;

    State(WeakCore owner, std::uint64_t in_document, std::int64_t call) :
        core(std::move(owner)), document(in_document), id(call)
    {
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // The page's outcome, posted on the main thread to the document that made the call.
    void send(nlohmann::json message) const
    {
        message["id"] = id;
        std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        on_main_thread([core = core, document = document, text = std::move(text)] {
            auto held = core.lock();
            if (!held || held->closed || !held->view || held->document != document)
                return;
            held->view->PostWebMessageAsJson(win::wide(text).c_str());
        });
    }
};

BridgeReply::State::~State()
{
    if (!answered.exchange(true))
        send({{"error", "No answer"}});
}

BridgeReply::BridgeReply(std::shared_ptr<State> state) : m_state(std::move(state)) { }

void BridgeReply::answer(std::string json)
{
    if (!m_state || m_state->answered.exchange(true))
        return;
    m_state->send({{"answer", std::move(json)}});
}

void BridgeReply::reject(std::string message)
{
    if (!m_state || m_state->answered.exchange(true))
        return;
    m_state->send({{"error", std::move(message)}});
}

std::string web_message_bridge_script()
{
    // Each call carries a number of this document; the host answers it once with {id, answer} (the JSON text
    // of the answer) or {id, error} (the rejection's text).
    return bridge_script(
        "const w=window.chrome.webview;const post=w.postMessage.bind(w);const waiting=new Map();let last=0;"
        "w.addEventListener('message',e=>{const m=e.data;const p=m&&typeof m==='object'&&waiting.get(m.id);"
        "if(!p)return;waiting.delete(m.id);if(typeof m.error==='string'){p.reject(m.error);return}"
        "let v;try{v=JSON.parse(m.answer)}catch(f){p.reject(plain(f));return}p.resolve(v)});",
        "(name,text)=>new Promise((resolve,reject)=>{const id=++last;waiting.set(id,{resolve,reject});"
        "post([id,name,text])})");
}

namespace {

// --- the page's files ---

Com<WebResourceResponse> make_response(ViewCore& core, int status, const wchar_t* reason, const std::string& bytes,
                                       const std::wstring& headers)
{
    Com<IStream> stream;
    if (status == 200)
        stream.reset(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    Com<WebResourceResponse> response;
    if (FAILED(core.environment->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(),
                                                           response.out())))
        response.reset();
    return response;
}

// The path of a request of the page's origin as the URL has it: no query, no fragment.
std::string request_path(const ViewCore& core, const std::string& uri)
{
    std::string path = "/" + uri.substr(core.origin_prefix.size());
    const auto end = path.find_first_of("?#");
    return end == std::string::npos ? path : path.substr(0, end);
}

HRESULT serve_request(ViewCore& core, WebResourceRequestedArgs* args)
{
    Com<WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request)
        return S_OK;
    LPWSTR raw_uri = nullptr;
    LPWSTR raw_method = nullptr;
    request->get_Uri(&raw_uri);
    request->get_Method(&raw_method);
    const std::string uri = narrow_of(take_string(raw_uri));
    const std::wstring method = take_string(raw_method);
    // Only the page's own origin is ours; anything else the filter let through goes its own way.
    if (!same_origin(core, uri))
        return S_OK;
    Com<WebResourceResponse> response;
    if (method != L"GET") {
        response = make_response(core, 405, L"Method Not Allowed", {}, L"Allow: GET");
    } else {
        auto answer = core.spec.handlers.serve ? core.spec.handlers.serve(request_path(core, uri))
                                               : Result<SchemeAnswer>(fail(keys::disk, "Not found"));
        if (!answer) {
            response = make_response(core, 404, L"Not Found", {}, L"");
        } else {
            std::wstring headers = L"Content-Type: " + win::wide(answer->content_type);
            if (answer->content_security_policy)
                headers += L"\r\nContent-Security-Policy: " + win::wide(*answer->content_security_policy);
            response = make_response(core, 200, L"OK", answer->bytes, headers);
        }
    }
    if (response)
        args->put_Response(response.get());
    return S_OK;
}

// --- the bridge ---

HRESULT receive_message(const std::shared_ptr<ViewCore>& core, WebMessageReceivedArgs* args)
{
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source)))
        return S_OK;
    // A document of another origin gets nothing, not even a refusal: it is no page of ours.
    if (!same_origin(*core, narrow_of(take_string(raw_source))))
        return S_OK;
    LPWSTR raw_json = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&raw_json)))
        return S_OK;
    const auto message = nlohmann::json::parse(narrow_of(take_string(raw_json)), nullptr, false);
    if (!message.is_array() || message.empty() || !message[0].is_number_integer())
        return S_OK; // no call number to answer
    // From here on the page gets exactly one outcome: at the latest when the last copy of the reply ends.
    BridgeReply reply{std::make_shared<BridgeReply::State>(core, core->document, message[0].get<std::int64_t>())};
    if (message.size() != 3 || !message[1].is_string() || !message[2].is_string()) {
        reply.reject("Malformed call");
        return S_OK;
    }
    if (!core->spec.handlers.call) {
        reply.reject("Not allowed");
        return S_OK;
    }
    core->spec.handlers.call(message[1].get<std::string>(), message[2].get<std::string>(), std::move(reply));
    return S_OK;
}

// --- the view's set-up ---

void start_view(const std::shared_ptr<ViewCore>& core);

void fit_view(ViewCore& core)
{
    RECT bounds{};
    if (core.controller && ::GetClientRect(core.window, &bounds))
        core.controller->put_Bounds(bounds);
}

// The document-created scripts one after another (the runtime runs them in the order it took them), then the
// page itself.
void add_scripts(const WeakCore& weak, std::shared_ptr<std::vector<std::string>> scripts, std::size_t next,
                 std::function<void(HRESULT)> then)
{
    auto core = weak.lock();
    if (!core || core->closed || !core->view)
        return;
    if (next == scripts->size()) {
        then(S_OK);
        return;
    }
    Com<AddScriptCompleted> added(new AddScriptCallback(iid_add_script_completed,
        [weak, scripts, next, then](HRESULT result, LPCWSTR) -> HRESULT {
            if (FAILED(result))
                then(result);
            else
                add_scripts(weak, scripts, next + 1, then);
            return S_OK;
        }));
    const HRESULT result = core->view->AddScriptToExecuteOnDocumentCreated(win::wide((*scripts)[next]).c_str(), added.get());
    if (FAILED(result))
        then(result);
}

HRESULT on_navigation_starting(const WeakCore& weak, NavigationStartingArgs* args)
{
    auto core = weak.lock();
    if (!core)
        return S_OK;
    LPWSTR raw_uri = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw_uri)) ? narrow_of(take_string(raw_uri)) : std::string();
    const bool allowed = !uri.empty() && core->spec.handlers.allow_navigation && core->spec.handlers.allow_navigation(uri);
    if (!allowed)
        args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT on_process_failed(const WeakCore& weak, ProcessFailedArgs* args)
{
    auto core = weak.lock();
    if (!core || core->closed)
        return S_OK;
    int kind = render_process_exited;
    args->get_ProcessFailedKind(&kind);
    // A page whose web process ended leaves a blank window the player cannot use: load it again. The page's
    // state lives in the backend and its stored preferences, so nothing is lost. Without the browser process
    // the view itself is gone, and a new one is made in its place.
    if (kind == browser_process_exited) {
        on_main_thread([weak] {
            auto held = weak.lock();
            if (!held || held->closed)
                return;
            if (held->controller)
                held->controller->Close();
            held->view.reset();
            held->controller.reset();
            held->environment.reset();
            start_view(held);
        });
        return S_OK;
    }
    if (core->view && (kind == render_process_exited || kind == render_process_unresponsive))
        core->view->Reload();
    return S_OK;
}

Status set_up_view(const std::shared_ptr<ViewCore>& core)
{
    const WeakCore weak = core;
    WebView& view = *core->view.get();
    Com<Settings> settings;
    if (SUCCEEDED(view.get_Settings(settings.out())) && settings) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#endif
    }
    // What shows before the page paints: the window's own colour, never the runtime's white.
    Com<Controller2> controller2;
    if (SUCCEEDED(core->controller->QueryInterface(iid_controller2, reinterpret_cast<void**>(controller2.out())))
        && controller2) {
        const auto& colour = core->spec.background;
        controller2->put_DefaultBackgroundColor(Colour{colour[3] < 0x80 ? BYTE(0) : BYTE(0xff), colour[0], colour[1], colour[2]});
    }
    fit_view(*core);
    core->controller->put_IsVisible(TRUE);

    Token token{};
    Com<NavigationStartingHandler> navigation(new NavigationStartingCallback(iid_navigation_starting_handler,
        [weak](WebView*, NavigationStartingArgs* args) { return on_navigation_starting(weak, args); }));
    Com<ContentLoadingHandler> content_loading(new ContentLoadingCallback(iid_content_loading_handler,
        [weak](WebView*, IUnknown*) -> HRESULT {
            if (auto held = weak.lock())
                ++held->document;
            return S_OK;
        }));
    Com<NewWindowRequestedHandler> new_window(new NewWindowRequestedCallback(iid_new_window_requested_handler,
        [](WebView*, NewWindowRequestedArgs* args) -> HRESULT {
            args->put_Handled(TRUE); // and no window given: window.open answers null
            return S_OK;
        }));
    Com<WebMessageReceivedHandler> message(new WebMessageReceivedCallback(iid_web_message_received_handler,
        [weak](WebView*, WebMessageReceivedArgs* args) -> HRESULT {
            auto held = weak.lock();
            return held && !held->closed ? receive_message(held, args) : S_OK;
        }));
    Com<WebResourceRequestedHandler> resource(new WebResourceRequestedCallback(iid_web_resource_requested_handler,
        [weak](WebView*, WebResourceRequestedArgs* args) -> HRESULT {
            auto held = weak.lock();
            return held && held->environment ? serve_request(*held, args) : S_OK;
        }));
    Com<ProcessFailedHandler> process_failed(new ProcessFailedCallback(iid_process_failed_handler,
        [weak](WebView*, ProcessFailedArgs* args) { return on_process_failed(weak, args); }));
    const HRESULT results[] = {
        view.add_NavigationStarting(navigation.get(), &token),
        view.add_FrameNavigationStarting(navigation.get(), &token),
        view.add_ContentLoading(content_loading.get(), &token),
        view.add_NewWindowRequested(new_window.get(), &token),
        view.add_WebMessageReceived(message.get(), &token),
        view.add_WebResourceRequested(resource.get(), &token),
        view.add_ProcessFailed(process_failed.get(), &token),
        view.AddWebResourceRequestedFilter(win::wide(core->origin_prefix + "*").c_str(), resource_context_all),
    };
    for (HRESULT result : results)
        if (FAILED(result))
            return hresult_error("The web view refused its handlers", result);
    return {};
}

void failed(const std::shared_ptr<ViewCore>& core, Error error)
{
    finish(*core, std::move(error));
}

class HostedView final : public WindowsWebView {
public:
    explicit HostedView(std::shared_ptr<ViewCore> core) : m_core(std::move(core)) { }
    HostedView(const HostedView&) = delete;
    HostedView& operator=(const HostedView&) = delete;
    ~HostedView() override
    {
        m_core->closed = true;
        if (m_core->controller)
            m_core->controller->Close();
        m_core->view.reset();
        m_core->controller.reset();
        m_core->environment.reset();
    }

    void fit() override { fit_view(*m_core); }

    Status run_script(const std::string& script) override
    {
        if (!m_core->view)
            return fail(keys::disk, "The page's view is gone");
        Com<ExecuteScriptCompleted> ran(
            new ExecuteScriptCallback(iid_execute_script_completed, [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; }));
        const HRESULT result = m_core->view->ExecuteScript(win::wide(script).c_str(), ran.get());
        if (FAILED(result))
            return hresult_error("The page did not take the script", result);
        return {};
    }

private:
    std::shared_ptr<ViewCore> m_core;
};

void view_created(const std::shared_ptr<ViewCore>& core, HRESULT result, Controller* controller)
{
    if (core->closed)
        return;
    if (FAILED(result) || !controller)
        return failed(core, hresult_error("The web view could not be created", FAILED(result) ? result : E_FAIL));
    core->controller = Com<Controller>::share(controller);
    if (FAILED(controller->get_CoreWebView2(core->view.out())) || !core->view)
        return failed(core, fail(keys::disk, "The web view has no page"));
    if (auto set_up = set_up_view(core); !set_up)
        return failed(core, std::move(set_up).error());
    auto scripts = std::make_shared<std::vector<std::string>>();
    scripts->push_back(web_message_bridge_script());
    scripts->insert(scripts->end(), core->spec.start_scripts.begin(), core->spec.start_scripts.end());
    const WeakCore weak = core;
    add_scripts(weak, scripts, 0, [weak](HRESULT added) {
        auto held = weak.lock();
        if (!held || held->closed)
            return;
        if (FAILED(added))
            return failed(held, hresult_error("The web view refused a start script", added));
        const HRESULT navigated = held->view->Navigate(win::wide(held->origin_prefix + held->spec.page).c_str());
        if (FAILED(navigated))
            return failed(held, hresult_error("The web view did not load the page", navigated));
        if (held->done)
            finish(*held, std::unique_ptr<WindowsWebView>(new HostedView(held)));
    });
}

// Creates the environment and the view in it.
void start_view(const std::shared_ptr<ViewCore>& core)
{
    const WeakCore weak = core;
    Com<EnvironmentCompleted> created(new EnvironmentCallback(iid_environment_completed,
        [weak](HRESULT result, Environment* environment) -> HRESULT {
            auto held = weak.lock();
            if (!held || held->closed)
                return S_OK;
            if (FAILED(result) || !environment) {
                failed(held, hresult_error("The web view's runtime did not start", FAILED(result) ? result : E_FAIL));
                return S_OK;
            }
            held->environment = Com<Environment>::share(environment);
            Com<ControllerCompleted> controller(new ControllerCallback(iid_controller_completed,
                [weak](HRESULT made, Controller* controller) -> HRESULT {
                    if (auto again = weak.lock())
                        view_created(again, made, controller);
                    return S_OK;
                }));
            const HRESULT asked = environment->CreateCoreWebView2Controller(held->window, controller.get());
            if (FAILED(asked))
                failed(held, hresult_error("The web view could not be created", asked));
            return S_OK;
        }));
    if (auto started = create_web_environment(core->runtime, core->spec.data_folder, created.get()); !started)
        failed(core, std::move(started).error());
}

} // namespace

void create_web_view(HWND__* window, const WebRuntime& runtime, WindowsWebViewSpec spec, WebViewCreated done)
{
    main_thread(); // the thread that answers the page is this one
    auto core = std::make_shared<ViewCore>();
    core->window = window;
    core->runtime = runtime;
    core->spec = std::move(spec);
    core->origin_prefix = core->spec.origin + "/";
    core->creating = core;
    core->done = [done = std::move(done)](Result<std::unique_ptr<WindowsWebView>> outcome) mutable {
        // Always from the message loop, never inside create_web_view itself.
        auto held = std::make_shared<Result<std::unique_ptr<WindowsWebView>>>(std::move(outcome));
        std::function<void()> task = [done = std::move(done), held]() mutable { done(std::move(*held)); };
        if (!win::post_task(main_thread().dispatch, task))
            task(); // no loop to wait for: answer at once
    };
    // The runtime answers only on a thread of a single-threaded apartment; the thread stays in it for the
    // process, as the window's thread does anyway.
    if (::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == RPC_E_CHANGED_MODE)
        return finish(*core, fail(keys::disk, "The web view needs the window's thread in a single-threaded apartment"));
    std::error_code ignored;
    std::filesystem::create_directories(core->spec.data_folder, ignored);
    if (!std::filesystem::is_directory(core->spec.data_folder, ignored))
        return finish(*core, fail(keys::disk, "cannot create the web view's data folder " + win::narrow(core->spec.data_folder.wstring())));
    start_view(core);
}

} // namespace kd::platform
