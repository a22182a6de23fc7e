#pragma once

#include "core/common/BrowserProfileRef.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

class SyncEngine;

// The browser profiles step's list: the profiles found on this computer, which
// of them are switched on, and the save of that choice.
class BrowserProfilesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The onboarding flow owns the list.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)

public:
    enum Role {
        ProfileIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        BrowserNameRole,
        SymbolRole,
        IsSelectedRole,
    };

    explicit BrowserProfilesModel(SyncEngine &engine, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_discovered.size()); }
    int selectedCount() const { return int(m_selected.size()); }
    bool isSaving() const { return m_isSaving; }
    const QList<BrowserProfileRef> &discovered() const { return m_discovered; }

    // Looks for profiles off the main thread. The list is replaced when the
    // answer arrives; with browser data access granted every profile found
    // is switched on, otherwise the selection stays as it was.
    void discover();

    Q_INVOKABLE void setSelected(int row, bool selected);

    // The discovered profiles that are switched on, in discovery order.
    QList<BrowserProfileRef> chosen() const;

    // "Finish": saves and reports exactly the chosen profiles, starts a
    // history run, then emits saved(). Ignored while a save runs. The save
    // and the run go on even if this model is destroyed meanwhile.
    Q_INVOKABLE void saveAndContinue();

Q_SIGNALS:
    void countChanged();
    void selectionChanged();
    void isSavingChanged();
    void discoveryFinished();
    void saved();

private:
    QCoro::Task<> runDiscovery();
    QCoro::Task<> save(QList<BrowserProfileRef> profiles);
    void setSaving(bool saving);

    SyncEngine &m_engine;
    QList<BrowserProfileRef> m_discovered;
    QSet<QString> m_selected;
    bool m_isSaving = false;
};
