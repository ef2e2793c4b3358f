#pragma once

#include "reports/Tariff.h"
#include "reports/TariffComparison.h"

#include <QDate>
#include <QList>
#include <QTimeZone>
#include <QWidget>

#include <functional>

class Clock;
class EnergyLedger;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
struct Settings;

// "Tariffs": the tariffs of Tariffs.ini, each edited as a name, a kind, its prices by day (and periods)
// and a feed-in price; a dynamic tariff's prices are imported from a CSV file, and what the import
// read, refused and misses is shown. Saved on each change when a settings folder is given.
class TariffsPage : public QWidget
{
    Q_OBJECT

public:
    // settings and the folder outlive the page; an empty folder saves nothing.
    TariffsPage(Settings *settings, const QString &settingsDir, QWidget *parent = nullptr);

    QList<TariffSchedule> tariffs() const { return m_tariffs; }
    // Reads Tariffs.ini (or the price setting) again.
    void reload();
    void selectTariff(int index);
    int currentTariff() const;
    // The edits of the fields to the selected tariff; false with statusText() saying why.
    bool applyEdits();
    void addTariff();
    void removeTariff();
    // Imports a price file into the selected tariff, which becomes dynamic; false when the file
    // cannot be read or holds no price.
    bool importPrices(const QString &fileName);
    QString statusText() const;
    QString importReport() const;

    // The editing fields, for tests and the window's layout.
    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *kindBox() const { return m_kind; }
    QPlainTextEdit *pricesEdit() const { return m_prices; }
    QLineEdit *feedInEdit() const { return m_feedIn; }

signals:
    void tariffsChanged();

private:
    void showList();
    void showSelected();
    void save();
    void askImportFile();
    void setStatus(const QString &text);

    Settings *m_settings;
    QString m_dir;
    QList<TariffSchedule> m_tariffs;
    QListWidget *m_list;
    QLineEdit *m_name;
    QComboBox *m_kind;
    QPlainTextEdit *m_prices;
    QLineEdit *m_feedIn;
    QLabel *m_status;
    QLabel *m_import;
};

// "Compare tariffs": the cost of the same energy of a range under each tariff side by side, and the
// year ahead under the first tariff: this month's and this year's cost so far and projected.
class TariffComparisonPage : public QWidget
{
    Q_OBJECT

public:
    // ledger: asked for each read; none of it is owned.
    TariffComparisonPage(std::function<EnergyLedger &()> ledger, Settings *settings,
                         QWidget *parent = nullptr);

    void setClock(const Clock *clock);
    void setTariffs(const QList<TariffSchedule> &tariffs);
    void setRange(const QDate &from, const QDate &to);
    // Reads the ledger and shows the comparison and the year ahead.
    void compare();

    const QList<TariffComparisonRow> &rows() const { return m_rows; }
    QTableWidget *table() const { return m_table; }
    QString summaryText() const;
    QString monthText() const;
    QString yearText() const;
    // The name a tariff is shown by ("Current price" for the one of the price setting).
    static QString displayName(const QString &name);

private:
    QString money(Money amount) const;
    QString basisText(const CostProjection &projection) const;
    QString periodText(const QString &caption, const CostProjection &projection) const;

    std::function<EnergyLedger &()> m_ledger;
    Settings *m_settings;
    const Clock *m_clock = nullptr;
    QList<TariffSchedule> m_tariffs;
    QList<TariffComparisonRow> m_rows;
    QDateEdit *m_from;
    QDateEdit *m_to;
    QTableWidget *m_table;
    QLabel *m_summary;
    QLabel *m_month;
    QLabel *m_year;
};
