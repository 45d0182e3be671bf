#include "platform/gtk/gtk_web_view.h"

#include "common/text_keys.h"
#include "platform/bridge_script.h"
#include "platform/gtk/gtk_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace kd::platform {

namespace {

constexpr const char* handler_name = "kd";
constexpr const char* spec_key = "kd-web-window";
constexpr const char* pinned_key = "kd-pinned-size";

// What the view's callbacks need; owned by the view (freed with it).
struct ViewState {
    WebWindowSpec spec;
    std::string origin_prefix; // "<scheme>://<host>/"
    WebKitWebView* view = nullptr;
    bool tooltips_held = false; // from a press until the pointer moves on
    double held_x = 0;          // where the pointer was at the press (root coordinates)
    double held_y = 0;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Runs task on the main thread: at once when called there (from the loop), else from the main loop.
// Never through g_main_context_invoke from another thread: that runs the task on the calling thread
// whenever it can take the idle context.
void on_main_thread(std::function<void()> task)
{
    auto run = +[](gpointer data) -> gboolean {
        try {
            (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
            // Nothing crosses the main loop.
        }
        return G_SOURCE_REMOVE;
    };
    auto* held = new std::function<void()>(std::move(task));
    if (g_main_context_is_owner(g_main_context_default())) {
        run(held);
        delete held;
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run, held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool same_origin(const ViewState& state, const char* uri)
{
    return uri && std::string_view(uri).starts_with(state.origin_prefix);
}

// Every callback holds the state: the web context and the content manager may outlive the window.
using SharedState = std::shared_ptr<ViewState>;

ViewState& state_of(gpointer data)
{
    return **static_cast<SharedState*>(data);
}

gpointer hold(const SharedState& state)
{
    return new SharedState(state);
}

void release(gpointer data)
{
    delete static_cast<SharedState*>(data);
}

void connect(gpointer instance, const char* signal, GCallback callback, const SharedState& state)
{
    g_signal_connect_data(instance, signal, callback, hold(state),
                          +[](gpointer data, GClosure*) { release(data); }, GConnectFlags(0));
}

} // namespace

// --- replies ---

struct BridgeReply::State {
    std::atomic<bool> answered{false};
    WebKitScriptMessageReply* reply = nullptr; // touched on the main thread only
    JSCContext* context = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        // The last copy may end on any thread; the WebKit objects are answered and released on the main one.
        WebKitScriptMessageReply* held_reply = std::exchange(reply, nullptr);
        JSCContext* held_context = std::exchange(context, nullptr);
        const bool unanswered = !answered.exchange(true);
        if (!held_reply && !held_context)
            return;
        on_main_thread([held_reply, held_context, unanswered] {
            if (held_reply && unanswered)
                webkit_script_message_reply_return_error_message(held_reply, "No answer");
            if (held_reply)
                webkit_script_message_reply_unref(held_reply);
            if (held_context)
                g_object_unref(held_context);
        });
    }
};

static void attach_reply(BridgeReply::State& state, WebKitScriptMessageReply* reply, JSCContext* context)
{
    state.reply = webkit_script_message_reply_ref(reply);
    state.context = context ? JSC_CONTEXT(g_object_ref(context)) : nullptr;
}

namespace {

// --- the scheme ---

void fail_request(WebKitURISchemeRequest* request, const std::string& message)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data)
{
    try {
        ViewState* state = &state_of(data);
        // Only the page's own origin is served: another host of the scheme is a different origin.
        if (!same_origin(*state, webkit_uri_scheme_request_get_uri(request))) {
            fail_request(request, "Not found");
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto answer = state->spec.handlers.serve(path ? path : "/");
        if (!answer) {
            fail_request(request, answer.error().detail.empty() ? "Not found" : answer.error().detail);
            return;
        }
        auto* bytes_text = new std::string(std::move(answer->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(bytes_text->data(), bytes_text->size(),
            +[](gpointer text) { delete static_cast<std::string*>(text); }, bytes_text);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response
            = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
        // The header set replaces every header of the response, the content type included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
        if (answer->content_security_policy)
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        answer->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    } catch (...) {
        fail_request(request, "Internal error");
    }
}

// --- the bridge ---

std::string js_text(const char* text)
{
    return text ? text : "";
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data)
{
    try {
        ViewState* state = &state_of(data);
        // From here on the page gets exactly one outcome: at the latest when the last copy of the reply ends.
        auto shared = std::make_shared<BridgeReply::State>();
        attach_reply(*shared, reply, jsc_value_get_context(message));
        BridgeReply answer{shared};

        if (!state->view || !same_origin(*state, webkit_web_view_get_uri(state->view))) {
            answer.reject("Not allowed");
            return TRUE;
        }
        if (!jsc_value_is_array(message)) {
            answer.reject("Malformed call");
            return TRUE;
        }
        JSCValue* name = jsc_value_object_get_property_at_index(message, 0);
        JSCValue* arguments = jsc_value_object_get_property_at_index(message, 1);
        const bool well_formed = jsc_value_is_string(name) && jsc_value_is_string(arguments);
        GText name_text(well_formed ? jsc_value_to_string(name) : nullptr);
        GText arguments_text(well_formed ? jsc_value_to_string(arguments) : nullptr);
        g_object_unref(name);
        g_object_unref(arguments);
        if (!well_formed) {
            answer.reject("Malformed call");
            return TRUE;
        }
        state->spec.handlers.call(js_text(name_text.get()), js_text(arguments_text.get()), std::move(answer));
    } catch (...) {
        // The reply's state answers "No answer" when it ends unanswered.
    }
    return TRUE;
}

// --- page policies ---

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data)
{
    try {
        ViewState* state = &state_of(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (uri && state->spec.handlers.allow_navigation && state->spec.handlers.allow_navigation(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision); // a link with a target, or a form aimed at one
            return TRUE;
        default:
            return FALSE;
        }
    } catch (...) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr; // window.open answers null
}

// A web process that ended (a crash in the system's GL, say) leaves a blank window the player cannot
// use: load the page again in a new one. The page's state lives in the backend and its stored
// preferences, so nothing is lost.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    try {
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            webkit_web_view_reload(view);
    } catch (...) {
    }
}

// The page's tooltips (the title of the element under the pointer) are the view's GTK tooltip, which
// WebKit asks for again only when the pointer moves; a click that opens a dialog over the element would
// leave its tooltip standing over the dialog. So after a press or a key no tooltip shows until the
// pointer has moved on.
constexpr double tooltip_slack = 3; // pixels of a resting hand

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    ViewState& state = state_of(data);
    state.tooltips_held = true;
    state.held_x = event->x_root;
    state.held_y = event->y_root;
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey*, gpointer data)
{
    ViewState& state = state_of(data);
    if (!state.tooltips_held) {
        state.tooltips_held = true;
        state.held_x = state.held_y = -1e9; // any later motion releases them
    }
    return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    ViewState& state = state_of(data);
    if (state.tooltips_held && (std::abs(event->x_root - state.held_x) > tooltip_slack
                                || std::abs(event->y_root - state.held_y) > tooltip_slack))
        state.tooltips_held = false;
    return FALSE;
}

gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data)
{
    if (state_of(data).tooltips_held)
        g_signal_stop_emission_by_name(view, "query-tooltip"); // WebKit's own handler would answer
    return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data)
{
    try {
        ViewState* state = &state_of(data);
        GdkWindow* native = gtk_widget_get_window(widget);
        if (!native || state->spec.maximizable)
            return;
        int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
        if (state->spec.resizable)
            functions |= GDK_FUNC_RESIZE;
        gdk_window_set_functions(native, static_cast<GdkWMFunction>(functions));
    } catch (...) {
    }
}

void add_start_script(WebKitUserContentManager* content, const std::string& text)
{
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void paint_without_gl(WebKitWebView* view)
{
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void set_window_background(GtkWidget* window, const std::uint8_t (&colour)[4])
{
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", colour[0], colour[1],
                  colour[2], colour[3] / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace

BridgeReply::BridgeReply(std::shared_ptr<State> state) : m_state(std::move(state)) { }

void BridgeReply::answer(std::string json)
{
    if (!m_state || m_state->answered.exchange(true))
        return;
    on_main_thread([state = m_state, json = std::move(json)] {
        if (!state->reply)
            return;
        if (!state->context) {
            webkit_script_message_reply_return_error_message(state->reply, "No answer");
            return;
        }
        JSCValue* value = jsc_value_new_string(state->context, json.c_str());
        webkit_script_message_reply_return_value(state->reply, value);
        g_object_unref(value);
    });
}

void BridgeReply::reject(std::string message)
{
    if (!m_state || m_state->answered.exchange(true))
        return;
    on_main_thread([state = m_state, message = std::move(message)] {
        if (state->reply)
            webkit_script_message_reply_return_error_message(state->reply, message.c_str());
    });
}

// --- the window ---

std::string bridge_script(std::string_view handler)
{
    // A rejection of the native side arrives as an Error; the page sees its message only.
    return platform::bridge_script("const h=window.webkit.messageHandlers['" + std::string(handler) + "'];",
        "(name,text)=>h.postMessage([name,text]).then(a=>JSON.parse(a),f=>Promise.reject(plain(f)))");
}

void pin_window_size(GtkWindow* window, int width, int height)
{
    g_object_set_data(G_OBJECT(window), pinned_key, GINT_TO_POINTER(1));
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool window_size_pinned(GtkWindow* window)
{
    return window && g_object_get_data(G_OBJECT(window), pinned_key) != nullptr;
}

WebKitWebView* web_view_of(GtkWindow* window)
{
    if (!window)
        return nullptr;
    auto* state = static_cast<SharedState*>(g_object_get_data(G_OBJECT(window), spec_key));
    return state ? (*state)->view : nullptr;
}

Result<WebWindow> build_web_window(WebWindowSpec spec)
{
    if (g_mkdir_with_parents(spec.data_folder.c_str(), 0700) != 0)
        return fail(keys::disk, "cannot create the web view's data folder " + spec.data_folder.string());

    auto shared = std::make_shared<ViewState>(ViewState{.spec = std::move(spec)});
    ViewState* state = shared.get();
    const WebWindowSpec& s = state->spec;
    state->origin_prefix = s.scheme + "://" + s.host + "/";

    const std::string data = s.data_folder.string();
    const std::string cache = (s.data_folder / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(context, s.scheme.c_str(), serve_request, hold(shared), release);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_start_script(content, bridge_script(handler_name));
    for (const std::string& text : s.start_scripts)
        add_start_script(content, text);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
    connect(content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
            G_CALLBACK(on_script_message), shared);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(context);
    state->view = view;
    const GdkRGBA background{s.background[0] / 255.0, s.background[1] / 255.0, s.background[2] / 255.0,
                             s.background[3] / 255.0};
    webkit_web_view_set_background_color(view, &background);
    if (!s.accelerated)
        paint_without_gl(view);
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shared);
    connect(view, "create", G_CALLBACK(on_create), shared);
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shared);
    connect(view, "button-press-event", G_CALLBACK(on_press), shared);
    connect(view, "key-press-event", G_CALLBACK(on_key), shared);
    connect(view, "motion-notify-event", G_CALLBACK(on_motion), shared);
    connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), shared);
    connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { state_of(data).view = nullptr; }), shared);

    GtkWidget* window = s.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(window), spec_key, hold(shared), release);
    gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
    if (!s.label.empty())
        gtk_window_set_role(GTK_WINDOW(window), s.label.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), s.decorated);
    // GTK holds a window the user may not resize at least at its child's natural size, and the web view
    // asks for a natural width of its own (620 px) whatever the page, which would keep a compact layout
    // from getting narrower. So the window stays resizable for GTK, and a fixed one is pinned to the
    // size it is given by its geometry hints instead (the window manager offers no resizing either way).
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
    if (!s.resizable)
        pin_window_size(GTK_WINDOW(window), s.width, s.height);
    if (s.centred)
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    set_window_background(window, s.background);
    if (!s.icon_png.empty())
        set_program_icon(GTK_WINDOW(window), s.icon_png);
    connect(window, "realize", G_CALLBACK(on_realize), shared);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (s.visible)
        gtk_widget_show(window);

    // Settled before the first document starts: it runs under the policy and scripts set here.
    if (s.software_paint && s.software_paint()) {
        paint_without_gl(view);
        for (const std::string& text : s.software_scripts)
            add_start_script(content, text);
    }
    g_object_unref(content);
    webkit_web_view_load_uri(view, (state->origin_prefix + s.page).c_str());
    return WebWindow{GTK_WINDOW(window), view};
}

} // namespace kd::platform
