#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>

#include <memory>

class QQmlEngine;
class QQuickView;
class QQuickItem;
class SyncEngine;
class ViewActions;

// The popover: a frameless panel at the tray icon (or the pointer) that hides
// when it loses focus, or, without a tray to open it from, an ordinary window.
// On Wayland, where a client cannot place a window, the panel is a titled
// window the compositor places, and also hides when it loses focus. The QML
// engine and the window are made when it is first shown, so a Halvest that
// only sits in the tray never loads its views.
class PopoverWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr int kWidth = 340;

    PopoverWindow(SyncEngine &engine, ViewActions &actions, QObject *parent = nullptr);
    ~PopoverWindow() override;

    // A tray click: shows the panel at the point (the icon or the pointer),
    // or hides it when it is open (or was closed by this very click taking
    // its focus away).
    void toggleAt(const QPoint &cursor);
    void showAt(const QPoint &cursor);
    // As a normal, decorated window that stays until closed.
    void showAsWindow();
    void hide();

    bool isVisible() const;
    // Null until first shown.
    QQuickView *view() const { return m_view.get(); }
    QQuickItem *rootItem() const;

private:
    QQuickView &ensureView();
    void fitToContent();
    void setPanelMode(bool panel);
    void keepOnScreen();

    SyncEngine &m_engine;
    ViewActions &m_actions;
    std::unique_ptr<QQmlEngine> m_qmlEngine;
    std::unique_ptr<QQuickView> m_view;
    bool m_panel = true;
    // Whether the panel has had the focus since it was last shown.
    bool m_activeSinceShown = false;
    QPoint m_anchor;
    QElapsedTimer m_hiddenByFocusLoss;
};
