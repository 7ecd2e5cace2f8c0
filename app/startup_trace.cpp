#include "app/startup_trace.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace app {
namespace {

const char* TraceFile() {
    static const char* const file = [] {
        const char* f = std::getenv("QVREG_TRACE_STARTUP");
        return f && *f ? f : nullptr;
    }();
    return file;
}

// Removes itself after the first paint it saw.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* widget, const char* name) : QObject(widget), name_(name) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            TraceMilestone(name_);
            deleteLater();
        }
        return false;
    }

private:
    const char* name_;
};

}  // namespace

void TraceMilestone(const char* name) {
    const char* file = TraceFile();
    if (!file) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %lld\n", name,
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(f);
    }
}

void TraceFirstPaint(QWidget* widget, const char* name) {
    if (TraceFile() && widget) new FirstPaint(widget, name);
}

}  // namespace app
