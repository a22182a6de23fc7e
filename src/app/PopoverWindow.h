#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>

class QQmlEngine;
class QQuickView;
class QQuickItem;
class SyncEngine;
class ViewActions;

// The popover: a frameless panel at the pointer that hides when it loses
// focus, or, without a tray to open it from, an ordinary window.
class PopoverWindow : public QObject
{
    Q_OBJECT

public:
    static constexpr int kWidth = 340;

    PopoverWindow(QQmlEngine &qmlEngine, SyncEngine &engine, ViewActions &actions, QObject *parent = nullptr);
    ~PopoverWindow() override;

    // A tray click: shows the panel at the pointer, or hides it when it is
    // open (or was closed by this very click taking its focus away).
    void toggleAt(const QPoint &cursor);
    void showAt(const QPoint &cursor);
    // As a normal, decorated window that stays until closed.
    void showAsWindow();
    void hide();

    bool isVisible() const;
    QQuickView *view() const { return m_view; }
    QQuickItem *rootItem() const;

private:
    void fitToContent();
    void setPanelMode(bool panel);

    QQuickView *m_view = nullptr;
    bool m_panel = true;
    QElapsedTimer m_hiddenByFocusLoss;
};
