// Collects the texts that the process writes with OutputDebugStringA while an instance lives.
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text before it handles that
// exception itself; a first vectored handler sees it and lets it go on unchanged.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace testwin {

class DebugOutputCapture {
public:
    DebugOutputCapture() {
        std::lock_guard<std::mutex> hold(lock());
        texts().clear();
        handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::on_exception);
    }
    ~DebugOutputCapture() {
        if (handler_) RemoveVectoredExceptionHandler(handler_);
    }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::string> texts_seen() const {
        std::lock_guard<std::mutex> hold(lock());
        return texts();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& texts() {
        static std::vector<std::string> t;
        return t;
    }
    static LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 &&
            r->ExceptionInformation[1]) {
            std::lock_guard<std::mutex> hold(lock());
            texts().emplace_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void* handler_ = nullptr;
};

}  // namespace testwin
