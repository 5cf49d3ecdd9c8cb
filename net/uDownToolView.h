#pragma once
// What the download worker needs of the windows: its tool's block on the
// page (status line, speed line, gauge, button), and the user, to ask a
// question or tell a fact. The windows implement both; the worker calls them
// only on the main thread (inside Synchronize) and does not own them.
// Texts are UTF-8.

#include <cstdint>
#include <string>

class IDownloadView {
public:
    virtual ~IDownloadView() = default;
    // The status line, the speed line and the gauge take the button's place.
    virtual void ShowFetch() = 0;
    // The gauge: progress of maxValue (bytes received of the announced size).
    virtual void SetGauge(int32_t maxValue, int32_t progress) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetSpeed(const std::string& text) = 0;
};

class IUserQuestion {
public:
    virtual ~IUserQuestion() = default;
    // Shows the question modally; true when the user accepts it, false when
    // they cancel or close it.
    virtual bool Ask(const std::string& question) = 0;
    // Tells the user something that needs only an OK.
    virtual void Tell(const std::string& text) = 0;
};
