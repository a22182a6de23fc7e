#pragma once

#include "OnboardingFlow.h"
#include "OnboardingPresenter.h"

#include <QObject>
#include <QPointer>
#include <QQuickView>

class QQuickItem;
class SyncEngine;
class ViewActions;

// Owns the onboarding window. While it is open Halvest is an ordinary
// application with a task-bar entry; once it closes, only the tray is left.
// Closing it with the title bar leaves onboarding to be offered again at the
// next launch; completing the last page marks onboarding complete. Every new
// window starts at the welcome page.
class OnboardingWindowController
    : public QObject
    , public OnboardingPresenter
{
    Q_OBJECT

public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 540;

    // The views reach the service's sign-in page and the access settings
    // through actions, set before the first show(). Nothing of the views is
    // loaded until a window opens, and all of it goes when it closes.
    explicit OnboardingWindowController(SyncEngine &engine, QObject *parent = nullptr);
    ~OnboardingWindowController() override;

    void setViewActions(ViewActions *actions) { m_actions = actions; }

    // Opens the window, or brings the open one forward (its page unchanged).
    void show() override;

    bool isOpen() const { return m_window != nullptr; }
    // The open window and its flow; null while closed.
    QQuickView *window() const { return m_window; }
    OnboardingFlow *flow() const { return m_flow; }
    QQuickItem *rootItem() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void open();
    void finish();
    void windowWillClose();

    SyncEngine &m_engine;
    ViewActions *m_actions = nullptr;
    QPointer<QQuickView> m_window;
    QPointer<OnboardingFlow> m_flow;
};
