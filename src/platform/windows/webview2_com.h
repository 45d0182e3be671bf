#pragma once

#include "platform/windows/webview2_abi.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// What both sides of the WebView2 interface need to hold and implement its objects: an owned interface
// pointer, a one-method handler over a function, and the runtime's CoTaskMem strings.
namespace kd::platform::wv2 {

// An owned reference (Release at the end). Move-only.
template<typename T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopted) : m_ptr(adopted) { }
    Com(Com&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) { }
    Com& operator=(Com&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }

    // Takes another reference to a pointer the caller keeps.
    static Com share(T* borrowed)
    {
        if (borrowed)
            borrowed->AddRef();
        return Com(borrowed);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T** out()
    {
        reset();
        return &m_ptr;
    }
    void reset(T* next = nullptr)
    {
        if (T* old = std::exchange(m_ptr, next))
            old->Release();
    }

private:
    T* m_ptr = nullptr;
};

// The IUnknown of an object of ours: the interfaces it answers for, and its references (it deletes itself
// with the last).
template<typename Interface>
class Unknown : public Interface {
public:
    explicit Unknown(std::initializer_list<GUID> iids) : m_iids(iids) { }
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;
    virtual ~Unknown() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        bool known = IsEqualGUID(iid, IID_IUnknown);
        for (const GUID& own : m_iids)
            known = known || IsEqualGUID(iid, own);
        if (!known)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::vector<GUID> m_iids;
    std::atomic<ULONG> m_references{1};
};

// A handler object of one Invoke method that forwards to a function; an exception never crosses into the
// runtime (it answers E_FAIL).
template<typename Interface, typename... Args>
class Callback final : public Unknown<Interface> {
public:
    Callback(const GUID& iid, std::function<HRESULT(Args...)> function) :
        Unknown<Interface>({iid}), m_function(std::move(function))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
    {
        try {
            return m_function ? m_function(args...) : S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    std::function<HRESULT(Args...)> m_function;
};

// The handlers of the host, by what the runtime hands them.
using EnvironmentCallback = Callback<EnvironmentCompleted, HRESULT, Environment*>;
using ControllerCallback = Callback<ControllerCompleted, HRESULT, Controller*>;
using AddScriptCallback = Callback<AddScriptCompleted, HRESULT, LPCWSTR>;
using ExecuteScriptCallback = Callback<ExecuteScriptCompleted, HRESULT, LPCWSTR>;
using ContentLoadingCallback = Callback<ContentLoadingHandler, WebView*, IUnknown*>;
using NavigationStartingCallback = Callback<NavigationStartingHandler, WebView*, NavigationStartingArgs*>;
using NewWindowRequestedCallback = Callback<NewWindowRequestedHandler, WebView*, NewWindowRequestedArgs*>;
using WebMessageReceivedCallback = Callback<WebMessageReceivedHandler, WebView*, WebMessageReceivedArgs*>;
using WebResourceRequestedCallback = Callback<WebResourceRequestedHandler, WebView*, WebResourceRequestedArgs*>;
using ProcessFailedCallback = Callback<ProcessFailedHandler, WebView*, ProcessFailedArgs*>;

// Takes a string the runtime allocated with CoTaskMemAlloc and frees it.
inline std::wstring take_string(LPWSTR text)
{
    std::wstring out = text ? std::wstring(text) : std::wstring();
    if (text)
        ::CoTaskMemFree(text);
    return out;
}

// A copy the receiver frees with CoTaskMemFree, as the runtime's getters answer.
inline LPWSTR task_string(const std::wstring& text)
{
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

} // namespace kd::platform::wv2
