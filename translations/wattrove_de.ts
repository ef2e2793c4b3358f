<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutPage</name>
    <message>
        <source>%1 (Qt %2)</source>
        <translation>%1 (Qt %2)</translation>
    </message>
    <message>
        <source>Wattrove is free software under the GNU General Public License, version 3 or any later version (GPL-3.0-or-later). It draws its charts with QCustomPlot, licensed under the GPL-3.0.</source>
        <translation>Wattrove ist freie Software unter der GNU General Public License, Version 3 oder jeder späteren Version (GPL-3.0-or-later). Die Diagramme zeichnet QCustomPlot, lizenziert unter der GPL-3.0.</translation>
    </message>
    <message>
        <source>No program was found to open the link.</source>
        <translation>Es wurde kein Programm gefunden, das den Link öffnet.</translation>
    </message>
    <message>
        <source>Open this address in a browser or a viewer (the address can be selected and copied):<byte value="xd"/>
<byte value="xd"/>
%1</source>
        <translation>Öffnen Sie diese Adresse in einem Browser oder Betrachter (die Adresse lässt sich markieren und kopieren):<byte value="xd"/>
<byte value="xd"/>
%1</translation>
    </message>
</context>
<context>
    <name>ChartEditor</name>
    <message>
        <source>Solid</source>
        <translation>Durchgezogen</translation>
    </message>
    <message>
        <source>Dash</source>
        <translation>Gestrichelt</translation>
    </message>
    <message>
        <source>Dot</source>
        <translation>Gepunktet</translation>
    </message>
    <message>
        <source>Dash dot</source>
        <translation>Strich-Punkt</translation>
    </message>
    <message>
        <source>Dash dot dot</source>
        <translation>Strich-Punkt-Punkt</translation>
    </message>
    <message>
        <source>Chart settings</source>
        <translation>Diagrammeinstellungen</translation>
    </message>
    <message>
        <source>Series</source>
        <translation>Datenreihen</translation>
    </message>
    <message>
        <source>Axes</source>
        <translation>Achsen</translation>
    </message>
    <message>
        <source>Legend</source>
        <translation>Legende</translation>
    </message>
    <message>
        <source>Visible</source>
        <translation>Sichtbar</translation>
    </message>
    <message>
        <source>Colour...</source>
        <translation>Farbe ...</translation>
    </message>
    <message>
        <source>Colour:</source>
        <translation>Farbe:</translation>
    </message>
    <message>
        <source>Line width:</source>
        <translation>Linienstärke:</translation>
    </message>
    <message>
        <source>Line style:</source>
        <translation>Linienart:</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Links</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <source>Top</source>
        <translation>Oben</translation>
    </message>
    <message>
        <source>Bottom</source>
        <translation>Unten</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Titel:</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Minimum:</source>
        <translation>Minimum:</translation>
    </message>
    <message>
        <source>Maximum:</source>
        <translation>Maximum:</translation>
    </message>
    <message>
        <source>Show legend</source>
        <translation>Legende anzeigen</translation>
    </message>
</context>
<context>
    <name>ChartWindow</name>
    <message>
        <source>Chart view</source>
        <translation>Diagrammansicht</translation>
    </message>
    <message>
        <source>Double click to load data</source>
        <translation>Doppelklick lädt die Daten</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Chart resolution</source>
        <translation>Zeitraum des Diagramms</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>Week</source>
        <translation>Woche</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <source>Quarter</source>
        <translation>Quartal</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Jahr</translation>
    </message>
    <message>
        <source> Options </source>
        <translation> Optionen </translation>
    </message>
    <message>
        <source> Zoom </source>
        <translation> Zoom </translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>Waagrecht</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>Senkrecht</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Beide</translation>
    </message>
    <message>
        <source>3D</source>
        <translation>3D</translation>
    </message>
    <message>
        <source>Antialias</source>
        <translation>Kantenglättung</translation>
    </message>
    <message>
        <source>Tons of settings... Experimental and changes will not be saved.</source>
        <translation>Jede Menge Einstellungen ... Experimentell, Änderungen werden nicht gespeichert.</translation>
    </message>
    <message>
        <source>Config chart...</source>
        <translation>Diagramm einstellen ...</translation>
    </message>
    <message>
        <source>While loading data itwill be checked if new value is like previous value and then skipped.</source>
        <translation>Beim Laden wird geprüft, ob ein neuer Wert dem vorigen gleicht; dann wird er übersprungen.</translation>
    </message>
    <message>
        <source>Watt:</source>
        <translation>Watt:</translation>
    </message>
    <message>
        <source>Volt:</source>
        <translation>Volt:</translation>
    </message>
    <message>
        <source>°C:</source>
        <translation>°C:</translation>
    </message>
    <message>
        <source>Choose view resolution with today, week, month... and double click on your Fritzdevice to load data. After changing resolution a reload is neccessary. Use mouse wheel to zoom. Or draw zoom rectangle with left mouse button. Draw a negative rectangle (bottom to top)  for unzoom. Use right mouse to scroll. </source>
        <translation>Wählen Sie den Zeitraum mit Heute, Woche, Monat ... und doppelklicken Sie auf Ihr Fritz-Gerät, um die Daten zu laden. Nach einem Wechsel des Zeitraums ist ein neues Laden nötig. Das Mausrad zoomt. Oder ziehen Sie mit der linken Maustaste ein Rechteck zum Zoomen auf. Ein umgekehrtes Rechteck (von unten nach oben) zoomt wieder heraus. Mit der rechten Maustaste verschieben Sie die Ansicht. </translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Volt</source>
        <translation>Volt</translation>
    </message>
    <message>
        <source>Temp</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>Watt</source>
        <translation>Watt</translation>
    </message>
    <message>
        <source>No database is open.</source>
        <translation>Es ist keine Datenbank geöffnet.</translation>
    </message>
    <message>
        <source>The readings could not be read.</source>
        <translation>Die Messwerte konnten nicht gelesen werden.</translation>
    </message>
</context>
<context>
    <name>DatabaseCheckWindow</name>
    <message>
        <source>Database check</source>
        <translation>Datenbankprüfung</translation>
    </message>
    <message>
        <source> Info </source>
        <translation> Info </translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Datenbank:</translation>
    </message>
    <message>
        <source>Table name</source>
        <translation>Tabellenname</translation>
    </message>
    <message>
        <source>Record count</source>
        <translation>Anzahl Zeilen</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Exclusive access</source>
        <translation>Exklusiver Zugriff</translation>
    </message>
    <message>
        <source>Compact database</source>
        <translation>Datenbank verdichten</translation>
    </message>
    <message>
        <source> Check DB </source>
        <translation> DB prüfen </translation>
    </message>
    <message>
        <source> Limits</source>
        <translation> Grenzwerte</translation>
    </message>
    <message>
        <source>Volt Min:</source>
        <translation>Volt min.:</translation>
    </message>
    <message>
        <source>Volt Max:</source>
        <translation>Volt max.:</translation>
    </message>
    <message>
        <source>Pwr Min:</source>
        <translation>Leistung min.:</translation>
    </message>
    <message>
        <source>Pwr Max:</source>
        <translation>Leistung max.:</translation>
    </message>
    <message>
        <source>Temp Min:</source>
        <translation>Temp. min.:</translation>
    </message>
    <message>
        <source>Temp Max:</source>
        <translation>Temp. max.:</translation>
    </message>
    <message>
        <source>Check Date format</source>
        <translation>Datumsformat prüfen</translation>
    </message>
    <message>
        <source>Check Time format</source>
        <translation>Zeitformat prüfen</translation>
    </message>
    <message>
        <source>Check limits</source>
        <translation>Grenzwerte prüfen</translation>
    </message>
    <message>
        <source>Read only</source>
        <translation>Nur lesen</translation>
    </message>
    <message>
        <source>Start check</source>
        <translation>Prüfung starten</translation>
    </message>
    <message>
        <source>Stop check</source>
        <translation>Prüfung anhalten</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Feld</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>Msg</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Database file not found!</source>
        <translation>Die Datenbankdatei wurde nicht gefunden!</translation>
    </message>
    <message>
        <source>The database could not be compacted!</source>
        <translation>Die Datenbank konnte nicht verdichtet werden!</translation>
    </message>
    <message>
        <source>The database check stopped before the end of the table!</source>
        <translation>Die Datenbankprüfung hat vor dem Ende der Tabelle aufgehört!</translation>
    </message>
    <message>
        <source>The database was closed or read by another window meanwhile.</source>
        <translation>Die Datenbank wurde inzwischen geschlossen oder von einem anderen Fenster gelesen.</translation>
    </message>
    <message>
        <source>The database check failed!</source>
        <translation>Die Datenbankprüfung ist fehlgeschlagen!</translation>
    </message>
    <message>
        <source>%v of %m rows</source>
        <translation>%v von %m Zeilen</translation>
    </message>
    <message>
        <source>Cancelled after %v of %m rows</source>
        <translation>Abgebrochen nach %v von %m Zeilen</translation>
    </message>
    <message>
        <source>Delete the rows of &quot;%1&quot;?</source>
        <translation>Die Zeilen von &quot;%1&quot; löschen?</translation>
    </message>
    <message>
        <source>The check copies the rows it reads into the table &quot;%1&quot;, which holds %2 rows now. They are deleted first.<byte value="xd"/>
<byte value="xd"/>
Yes: delete them and check. No: check nothing; tick &quot;Read only&quot; to check without copying.</source>
        <translation>Die Prüfung kopiert die gelesenen Zeilen in die Tabelle &quot;%1&quot;, die jetzt %2 Zeilen enthält. Sie werden zuerst gelöscht.<byte value="xd"/>
<byte value="xd"/>
Ja: löschen und prüfen. Nein: nichts prüfen; kreuzen Sie &quot;Nur lesen&quot; an, um ohne Kopie zu prüfen.</translation>
    </message>
    <message>
        <source>Refreshing...</source>
        <translation>Wird aktualisiert...</translation>
    </message>
</context>
<context>
    <name>EnergyWindow</name>
    <message>
        <source>Tariffs</source>
        <translation>Tarife</translation>
    </message>
    <message>
        <source>Compare tariffs</source>
        <translation>Tarife vergleichen</translation>
    </message>
    <message>
        <source>Energy</source>
        <translation>Energie</translation>
    </message>
    <message>
        <source>Bars per</source>
        <translation>Balken je</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>Week</source>
        <translation>Woche</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>Jahr</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>This month</source>
        <translation>Dieser Monat</translation>
    </message>
    <message>
        <source>Last month</source>
        <translation>Letzter Monat</translation>
    </message>
    <message>
        <source>This year</source>
        <translation>Dieses Jahr</translation>
    </message>
    <message>
        <source>Last 12 months</source>
        <translation>Letzte 12 Monate</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Eigener Zeitraum</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Bis</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Side by side</source>
        <translation>Nebeneinander</translation>
    </message>
    <message>
        <source>Stacked</source>
        <translation>Gestapelt</translation>
    </message>
    <message>
        <source>Price per kWh</source>
        <translation>Preis je kWh</translation>
    </message>
    <message>
        <source>Compare with the period before</source>
        <translation>Mit dem Zeitraum davor vergleichen</translation>
    </message>
    <message>
        <source>The devices shown in both charts</source>
        <translation>Die Geräte, die beide Diagramme zeigen</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>Exportieren ...</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Hourly mean as a line, minimum to maximum as a band. Drag to move, wheel to zoom; at two days or less the readings themselves are shown.</source>
        <translation>Stundenmittel als Linie, Minimum bis Maximum als Band. Ziehen verschiebt, das Mausrad zoomt; bei zwei Tagen oder weniger werden die Messwerte selbst gezeigt.</translation>
    </message>
    <message>
        <source>CSV, comma-separated (*.csv)</source>
        <translation>CSV, durch Kommas getrennt (*.csv)</translation>
    </message>
    <message>
        <source>CSV, semicolon-separated (*.csv)</source>
        <translation>CSV, durch Semikolons getrennt (*.csv)</translation>
    </message>
    <message>
        <source>PNG image (*.png)</source>
        <translation>PNG-Bild (*.png)</translation>
    </message>
    <message>
        <source>PDF document (*.pdf)</source>
        <translation>PDF-Dokument (*.pdf)</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Anteil</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>Kosten</translation>
    </message>
    <message>
        <source>Could not read %1: %2</source>
        <translation>%1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Energy (kWh)</source>
        <translation>Energie (kWh)</translation>
    </message>
    <message>
        <source>Power (W)</source>
        <translation>Leistung (W)</translation>
    </message>
    <message>
        <source>The price was not saved: </source>
        <translation>Der Preis wurde nicht gespeichert: </translation>
    </message>
    <message>
        <source>the devices</source>
        <translation>die Geräte</translation>
    </message>
    <message>
        <source>Imported from the router (paler)</source>
        <translation>Vom Router übernommen (blasser)</translation>
    </message>
    <message>
        <source>Period before (total): %1 to %2</source>
        <translation>Zeitraum davor (gesamt): %1 bis %2</translation>
    </message>
    <message>
        <source>No device is ticked.</source>
        <translation>Kein Gerät ist angehakt.</translation>
    </message>
    <message>
        <source>The ledger holds no energy of these devices in this range.</source>
        <translation>Für diese Geräte ist in diesem Zeitraum keine Energie verbucht.</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 bis %2</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Gesamt</translation>
    </message>
    <message>
        <source> (%1 from the router)</source>
        <translation> (%1 vom Router)</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 gespeichert</translation>
    </message>
    <message>
        <source>Could not write %1</source>
        <translation>%1 konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <translation>Gestern</translation>
    </message>
    <message>
        <source>Last 7 days</source>
        <translation>Letzte 7 Tage</translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>Letzte 30 Tage</translation>
    </message>
    <message>
        <source>The currency of the price and of every cost shown</source>
        <translation>Die Währung des Preises und aller angezeigten Kosten</translation>
    </message>
    <message>
        <source>Save what the window shows as CSV, as a PNG picture or as a PDF report</source>
        <translation>Speichert, was das Fenster zeigt, als CSV, als PNG-Bild oder als PDF-Bericht</translation>
    </message>
    <message>
        <source>No figures (hatched)</source>
        <translation>Keine Werte (schraffiert)</translation>
    </message>
    <message>
        <source>No daily figures: the router keeps them for 31 days only. The month&apos;s total, which the table counts, includes this period.</source>
        <translation>Keine Tageswerte: Der Router hält sie nur 31 Tage lang vor. Die Monatssumme, die die Tabelle zählt, enthält diesen Zeitraum.</translation>
    </message>
    <message>
        <source>The ledger holds no figures for this period.</source>
        <translation>Für diesen Zeitraum liegen keine Werte vor.</translation>
    </message>
    <message>
        <source>Whole weeks are shown: %1 (chosen: %2). The table counts the same days.</source>
        <translation>Es werden ganze Wochen gezeigt: %1 (gewählt: %2). Die Tabelle zählt dieselben Tage.</translation>
    </message>
    <message>
        <source>Whole months are shown: %1 (chosen: %2). The table counts the same days.</source>
        <translation>Es werden ganze Monate gezeigt: %1 (gewählt: %2). Die Tabelle zählt dieselben Tage.</translation>
    </message>
    <message>
        <source>Whole years are shown: %1 (chosen: %2). The table counts the same days.</source>
        <translation>Es werden ganze Jahre gezeigt: %1 (gewählt: %2). Die Tabelle zählt dieselben Tage.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Period</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>%1 (kWh)</source>
        <translation>%1 (kWh)</translation>
    </message>
    <message>
        <source>Total (kWh)</source>
        <translation>Gesamt (kWh)</translation>
    </message>
    <message>
        <source>Previous start</source>
        <translation>Voriger Beginn</translation>
    </message>
    <message>
        <source>Previous end</source>
        <translation>Voriges Ende</translation>
    </message>
    <message>
        <source>Previous total (kWh)</source>
        <translation>Voriges Gesamt (kWh)</translation>
    </message>
    <message>
        <source>AIN</source>
        <translation>AIN</translation>
    </message>
    <message>
        <source>Share (%)</source>
        <translation>Anteil (%)</translation>
    </message>
    <message>
        <source>Cost (%1)</source>
        <translation>Kosten (%1)</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Mean (W)</source>
        <translation>Mittel (W)</translation>
    </message>
    <message>
        <source>Minimum (W)</source>
        <translation>Minimum (W)</translation>
    </message>
    <message>
        <source>Maximum (W)</source>
        <translation>Maximum (W)</translation>
    </message>
    <message>
        <source>%1 - periods.csv</source>
        <translation>%1 - Zeiträume.csv</translation>
    </message>
    <message>
        <source>%1 - devices.csv</source>
        <translation>%1 - Geräte.csv</translation>
    </message>
    <message>
        <source>Price: %1 per kWh</source>
        <translation>Preis: %1 pro kWh</translation>
    </message>
    <message>
        <source>Household</source>
        <translation>Haushalt</translation>
    </message>
    <message>
        <source>Hours are shown for the last %1 days of the range, from %2.</source>
        <translation>Stunden werden für die letzten %1 Tage des Zeitraums gezeigt, ab %2.</translation>
    </message>
    <message>
        <source>the energy</source>
        <translation>die Energie</translation>
    </message>
    <message>
        <source>Runs and standby</source>
        <translation>Läufe und Standby</translation>
    </message>
</context>
<context>
    <name>HouseholdPage</name>
    <message>
        <source>Grid import</source>
        <translation>Netzbezug</translation>
    </message>
    <message>
        <source>Grid export</source>
        <translation>Netzeinspeisung</translation>
    </message>
    <message>
        <source>Production</source>
        <translation>Erzeugung</translation>
    </message>
    <message>
        <source>Self-consumption</source>
        <translation>Eigenverbrauch</translation>
    </message>
    <message>
        <source>Outlets</source>
        <translation>Steckdosen</translation>
    </message>
    <message>
        <source>Untracked</source>
        <translation>Nicht erfasst</translation>
    </message>
    <message>
        <source>Generator</source>
        <translation>Erzeuger</translation>
    </message>
    <message>
        <source>House meter</source>
        <translation>Hauszähler</translation>
    </message>
    <message>
        <source>Consumer</source>
        <translation>Verbraucher</translation>
    </message>
    <message>
        <source>Hours</source>
        <translation>Stunden</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <source>Months</source>
        <translation>Monate</translation>
    </message>
    <message>
        <source>Years</source>
        <translation>Jahre</translation>
    </message>
    <message>
        <source>Per:</source>
        <translation>Je:</translation>
    </message>
    <message>
        <source>Feed-in tariff:</source>
        <translation>Einspeisevergütung:</translation>
    </message>
    <message>
        <source>Energy (kWh)</source>
        <translation>Energie (kWh)</translation>
    </message>
    <message>
        <source>Period</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>Import cost</source>
        <translation>Bezugskosten</translation>
    </message>
    <message>
        <source>Feed-in credit</source>
        <translation>Einspeiseerlös</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>No house meter counted: import, export, self-consumption and the untracked rest are unknown.</source>
        <translation>Kein Hauszähler erfasst: Bezug, Einspeisung, Eigenverbrauch und der nicht erfasste Rest sind unbekannt.</translation>
    </message>
    <message>
        <source>The outlets counted more than the house meter saw (it counts in whole steps): the untracked rest shows 0.</source>
        <translation>Die Steckdosen zählten mehr, als der Hauszähler sah (er zählt in ganzen Schritten): der nicht erfasste Rest zeigt 0.</translation>
    </message>
    <message>
        <source>The meter counted more export than the generators produced (a generator not recorded?): self-consumption shows 0.</source>
        <translation>Der Zähler zählte mehr Einspeisung, als die Erzeuger erzeugten (ein Erzeuger nicht aufgezeichnet?): der Eigenverbrauch zeigt 0.</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Gesamt</translation>
    </message>
    <message>
        <source>The ledger holds no energy in this range.</source>
        <translation>In diesem Zeitraum ist keine Energie verbucht.</translation>
    </message>
    <message>
        <source>Some periods: %1</source>
        <translation>Einige Zeiträume: %1</translation>
    </message>
    <message>
        <source>Import at %1/kWh, export at %2/kWh.</source>
        <translation>Bezug zu %1/kWh, Einspeisung zu %2/kWh.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Wattrove v1.0.0</source>
        <translation>Wattrove v1.0.0</translation>
    </message>
    <message>
        <source>Query</source>
        <translation>Abfrage</translation>
    </message>
    <message>
        <source> Query settings </source>
        <translation> Abfrageeinstellungen </translation>
    </message>
    <message>
        <source>Repeat query every</source>
        <translation>Abfrage wiederholen alle</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Total power</source>
        <translation>Gesamtenergie</translation>
    </message>
    <message>
        <source>Query active</source>
        <translation>Abfrage aktiv</translation>
    </message>
    <message>
        <source> Commands </source>
        <translation> Befehle </translation>
    </message>
    <message>
        <source>Show chart...</source>
        <translation>Diagramm zeigen ...</translation>
    </message>
    <message>
        <source>A way to display collected data in a chart view. Currently really beta...</source>
        <translation>Zeigt die gesammelten Daten als Diagramm. Derzeit noch sehr Beta ...</translation>
    </message>
    <message>
        <source>Query now</source>
        <translation>Jetzt abfragen</translation>
    </message>
    <message>
        <source>Executes a query to Fritzbox one time</source>
        <translation>Fragt die FritzBox einmal ab</translation>
    </message>
    <message>
        <source> Last results </source>
        <translation> Letzte Ergebnisse </translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>°C</source>
        <translation>°C</translation>
    </message>
    <message>
        <source>Watt</source>
        <translation>Watt</translation>
    </message>
    <message>
        <source>Volt</source>
        <translation>Volt</translation>
    </message>
    <message>
        <source> Log </source>
        <translation> Log </translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Steps to get some data from your FritzBox</source>
        <translation>Schritte zu den ersten Daten Ihrer FritzBox</translation>
    </message>
    <message>
        <source>- Be sure &quot;FritzboxUrl&quot; is correct and provide correct username and password. Be sure this user have the needed access rights. Click button &quot;Find Fritz devices&quot; and check all devices you want to query regularly. If nothings happens, check log on &quot;Query&quot;-Tab.
- An empty database &quot;Energylog.db&quot; is located in the application folder. &quot;Create table&quot; will create a new table. Be careful - it deletes the readings of an existing same named table; it asks first, naming the table and its row count.

On Tab, &quot;Query&quot; choose query interval and check the values you want to log to database. Finally check &quot;Query active&quot; checkbox.</source>
        <translation>- Prüfen Sie, dass &quot;FritzboxUrl&quot; stimmt, und geben Sie Benutzername und Passwort richtig ein. Der Benutzer braucht die nötigen Rechte. Klicken Sie auf &quot;Fritz-Geräte suchen&quot; und haken Sie alle Geräte an, die regelmäßig abgefragt werden sollen. Passiert nichts, sehen Sie ins Log auf der Seite &quot;Abfrage&quot;.
- Eine leere Datenbank &quot;Energylog.db&quot; liegt im Programmordner. &quot;Tabelle anlegen&quot; legt eine neue Tabelle an. Vorsicht: Eine vorhandene Tabelle gleichen Namens verliert ihre Messwerte; vorher wird gefragt, mit Tabellenname und Zeilenzahl.

Auf der Seite &quot;Abfrage&quot; wählen Sie das Abfrageintervall und haken die Werte an, die in die Datenbank sollen. Zum Schluss haken Sie &quot;Abfrage aktiv&quot; an.</translation>
    </message>
    <message>
        <source>FritzBox-Login</source>
        <translation>FritzBox-Anmeldung</translation>
    </message>
    <message>
        <source>FritzBoxUrl:</source>
        <translation>FritzBoxUrl:</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>About the stored password</source>
        <translation>Über das gespeicherte Passwort</translation>
    </message>
    <message>
        <source>Log Details</source>
        <translation>Log-Details</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alles</translation>
    </message>
    <message>
        <source>SQLite-Database</source>
        <translation>SQLite-Datenbank</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Datenbank:</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Choose the database file</source>
        <translation>Datenbankdatei wählen</translation>
    </message>
    <message>
        <source>Table name:</source>
        <translation>Tabellenname:</translation>
    </message>
    <message>
        <source>Create table</source>
        <translation>Tabelle anlegen</translation>
    </message>
    <message>
        <source>About creating a table</source>
        <translation>Über das Anlegen einer Tabelle</translation>
    </message>
    <message>
        <source>Database check</source>
        <translation>Datenbankprüfung</translation>
    </message>
    <message>
        <source>Tables, row counts, a scan for values out of limits, compaction</source>
        <translation>Tabellen, Zeilenzahlen, Suche nach Werten außerhalb der Grenzen, Verdichten</translation>
    </message>
    <message>
        <source> Start </source>
        <translation> Start </translation>
    </message>
    <message>
        <source>Start recording when Wattrove starts</source>
        <translation>Aufzeichnung beim Start von Wattrove beginnen</translation>
    </message>
    <message>
        <source>Start Wattrove with the desktop session</source>
        <translation>Wattrove mit der Desktop-Sitzung starten</translation>
    </message>
    <message>
        <source>Starts Wattrove minimised (into the tray where the desktop has one) when you log in</source>
        <translation>Startet Wattrove bei der Anmeldung minimiert (in den Infobereich, wo der Desktop einen hat)</translation>
    </message>
    <message>
        <source>Fritz-Devices</source>
        <translation>Fritz-Geräte</translation>
    </message>
    <message>
        <source>AIN</source>
        <translation>AIN</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Battery</source>
        <translation>Batterie</translation>
    </message>
    <message>
        <source>Find Fritz devices</source>
        <translation>Fritz-Geräte suchen</translation>
    </message>
    <message>
        <source> About </source>
        <translation> Über </translation>
    </message>
    <message>
        <source>Website:</source>
        <translation>Webseite:</translation>
    </message>
    <message>
        <source>Support:</source>
        <translation>Support:</translation>
    </message>
    <message>
        <source>Please give the version number with every support request. When you report a fault, please attach the detailed log of the &quot;Query&quot; page (Log Details: &quot;All&quot;). Behind &quot;Diagnostics&quot; this page shows, for finding faults, all values that the FritzBox returns for &quot;GetDeviceListInfos&quot;.</source>
        <translation>Bitte geben Sie bei jeder Support-Anfrage die Versionsnummer an. Wenn Sie einen Fehler melden, hängen Sie bitte das detaillierte Log der Seite &quot;Abfrage&quot; an (Log-Details: &quot;Alles&quot;). Hinter &quot;Diagnose&quot; zeigt diese Seite zur Fehlersuche alle Werte, die die FritzBox mit &quot;GetDeviceListInfos&quot; liefert.</translation>
    </message>
    <message>
        <source>Files:</source>
        <translation>Dateien:</translation>
    </message>
    <message>
        <source>GetDeviceListInfos</source>
        <translation>GetDeviceListInfos</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>Kennung</translation>
    </message>
    <message>
        <source>id</source>
        <translation>id</translation>
    </message>
    <message>
        <source>fwversion</source>
        <translation>fwversion</translation>
    </message>
    <message>
        <source>manufactor</source>
        <translation>Hersteller</translation>
    </message>
    <message>
        <source>productname</source>
        <translation>Produktname</translation>
    </message>
    <message>
        <source>FunctionBitMask</source>
        <translation>FunctionBitMask</translation>
    </message>
    <message>
        <source>GetDeviceList</source>
        <translation>GetDeviceList</translation>
    </message>
    <message>
        <source>Settings: %1
Database: %2</source>
        <translation>Einstellungen: %1
Datenbank: %2</translation>
    </message>
    <message>
        <source>The recorder (process %1) records into this database; this window shows the readings but does not query the FritzBox until the recorder ends.</source>
        <translation>Der Recorder (Prozess %1) zeichnet in diese Datenbank auf; dieses Fenster zeigt die Messwerte, fragt die FritzBox aber erst ab, wenn der Recorder beendet ist.</translation>
    </message>
    <message>
        <source>%1 is a folder or a link, not a lock file; this window shows the readings but does not query the FritzBox until it is removed.</source>
        <translation>%1 ist ein Ordner oder ein Link, keine Sperrdatei; dieses Fenster zeigt die Messwerte, fragt die FritzBox aber erst ab, wenn er entfernt ist.</translation>
    </message>
    <message>
        <source>Reporting a problem</source>
        <translation>Ein Problem melden</translation>
    </message>
    <message>
        <source>The settings could not be saved!</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden!</translation>
    </message>
    <message>
        <source>The device list could not be saved!</source>
        <translation>Die Geräteliste konnte nicht gespeichert werden!</translation>
    </message>
    <message>
        <source>Query Fritz...</source>
        <translation>Frage Fritz ab ...</translation>
    </message>
    <message>
        <source>Router interface: classic device list</source>
        <translation>Schnittstelle der Fritz!Box: klassische Geräteliste</translation>
    </message>
    <message>
        <source>Router interface: smart-home REST</source>
        <translation>Schnittstelle der Fritz!Box: Smart-Home-REST</translation>
    </message>
    <message>
        <source>%1: whole kWh only: enter the meter&apos;s PIN in the router for watt-hours</source>
        <translation>%1: nur ganze kWh: für Wattstunden die PIN des Zählers in der Fritz!Box eingeben</translation>
    </message>
    <message>
        <source>Writing to database...</source>
        <translation>Schreibe in die Datenbank ...</translation>
    </message>
    <message>
        <source>Waiting...</source>
        <translation>Warte ...</translation>
    </message>
    <message>
        <source>No devices configured for query!<byte value="xd"/>
<byte value="xd"/>
Setup your devices first in configuration tab</source>
        <translation>Keine Geräte zur Abfrage eingerichtet!<byte value="xd"/>
<byte value="xd"/>
Richten Sie Ihre Geräte zuerst auf der Seite Einstellungen ein</translation>
    </message>
    <message>
        <source>Error! AIN unkown in devicelist!</source>
        <translation>Fehler! AIN nicht in der Geräteliste!</translation>
    </message>
    <message>
        <source>The table &quot;%1&quot; holds %2 rows.</source>
        <translation>Die Tabelle &quot;%1&quot; enthält %2 Zeilen.</translation>
    </message>
    <message>
        <source>&quot;Create table&quot; deletes all of them and creates the table anew, empty.<byte value="xd"/>
<byte value="xd"/>
Create the table anew?</source>
        <translation>&quot;Tabelle anlegen&quot; löscht sie alle und legt die Tabelle leer neu an.<byte value="xd"/>
<byte value="xd"/>
Tabelle neu anlegen?</translation>
    </message>
    <message>
        <source>Database</source>
        <translation>Datenbank</translation>
    </message>
    <message>
        <source>Warning! &quot;Create table&quot; deletes the readings of an existing table of that name. It asks first, naming the table and its row count.</source>
        <translation>Achtung! &quot;Tabelle anlegen&quot; löscht die Messwerte einer vorhandenen Tabelle dieses Namens. Vorher wird gefragt, mit Tabellenname und Zeilenzahl.</translation>
    </message>
    <message>
        <source>Wattrove README</source>
        <translation>Wattrove-README</translation>
    </message>
    <message>
        <source>The router rejected the user name or password.</source>
        <translation>Der Router hat den Benutzernamen oder das Passwort abgelehnt.</translation>
    </message>
    <message>
        <source>It accepts the next login in %1 s. Until then Wattrove sends no login attempt, so that the router does not lock you out of its own page.<byte value="xd"/>
<byte value="xd"/>
Check the user name and the password on the &quot;Configuration&quot; page.</source>
        <translation>Eine neue Anmeldung nimmt er in %1 s wieder an. Bis dahin versucht Wattrove keine Anmeldung, damit der Router Sie nicht aus seiner eigenen Oberfläche aussperrt.<byte value="xd"/>
<byte value="xd"/>
Prüfen Sie den Benutzernamen und das Passwort auf der Seite &quot;Einstellungen&quot;.</translation>
    </message>
    <message>
        <source>Compare it with the fingerprint (SHA-256) of the certificate that the router&apos;s own page shows under Internet &gt; Permit Access &gt; FRITZ!Box Services (open the page on the router itself or in a browser, which shows the certificate&apos;s fingerprint too).</source>
        <translation>Vergleichen Sie ihn mit dem Fingerabdruck (SHA-256) des Zertifikats, den die Oberfläche des Routers unter Internet &gt; Freigaben &gt; FRITZ!Box-Dienste anzeigt (öffnen Sie die Oberfläche am Router selbst oder in einem Browser, der den Fingerabdruck des Zertifikats ebenfalls anzeigt).</translation>
    </message>
    <message>
        <source>Trust the router&apos;s certificate?</source>
        <translation>Dem Zertifikat des Routers vertrauen?</translation>
    </message>
    <message>
        <source>The router at %1 proves itself with a certificate that no certificate authority has signed, as FRITZ!Box routers do. Its fingerprint (SHA-256) is:<byte value="xd"/>
<byte value="xd"/>
%2<byte value="xd"/>
<byte value="xd"/>
</source>
        <translation>Der Router unter %1 weist sich mit einem Zertifikat aus, das keine Zertifizierungsstelle signiert hat, wie es bei FRITZ!Box-Routern üblich ist. Sein Fingerabdruck (SHA-256) lautet:<byte value="xd"/>
<byte value="xd"/>
%2<byte value="xd"/>
<byte value="xd"/>
</translation>
    </message>
    <message>
        <source><byte value="xd"/>
<byte value="xd"/>
Yes: Wattrove trusts this certificate&apos;s key from now on and talks to the router. No: nothing is sent to the router.</source>
        <translation><byte value="xd"/>
<byte value="xd"/>
Ja: Wattrove vertraut ab jetzt dem Schlüssel dieses Zertifikats und spricht mit dem Router. Nein: Es wird nichts an den Router gesendet.</translation>
    </message>
    <message>
        <source>Key (as stored in the settings): </source>
        <translation>Schlüssel (wie in den Einstellungen gespeichert): </translation>
    </message>
    <message>
        <source>The router&apos;s certificate has changed!</source>
        <translation>Das Zertifikat des Routers hat sich geändert!</translation>
    </message>
    <message>
        <source>The router at %1 offers a certificate with a key other than the one Wattrove trusts, so nothing was sent to it.<byte value="xd"/>
<byte value="xd"/>
Trusted key (SHA-256): %2<byte value="xd"/>
Offered key (SHA-256): %3<byte value="xd"/>
Offered certificate&apos;s fingerprint (SHA-256): %4<byte value="xd"/>
<byte value="xd"/>
The router makes a new certificate when its names change, e.g. after a reset to factory settings or a new MyFRITZ! name. </source>
        <translation>Der Router unter %1 bietet ein Zertifikat mit einem anderen Schlüssel an als dem, dem Wattrove vertraut; deshalb wurde nichts an ihn gesendet.<byte value="xd"/>
<byte value="xd"/>
Vertrauter Schlüssel (SHA-256): %2<byte value="xd"/>
Angebotener Schlüssel (SHA-256): %3<byte value="xd"/>
Fingerabdruck des angebotenen Zertifikats (SHA-256): %4<byte value="xd"/>
<byte value="xd"/>
Der Router erstellt ein neues Zertifikat, wenn sich seine Namen ändern, z. B. nach dem Zurücksetzen auf die Werkseinstellungen oder mit einem neuen MyFRITZ!-Namen. </translation>
    </message>
    <message>
        <source>(unreadable)</source>
        <translation>(unlesbar)</translation>
    </message>
    <message>
        <source><byte value="xd"/>
<byte value="xd"/>
Yes: trust the new key (only when the fingerprints match). No: keep refusing it. The recorder accepts it with --trust-certificate.</source>
        <translation><byte value="xd"/>
<byte value="xd"/>
Ja: dem neuen Schlüssel vertrauen (nur wenn die Fingerabdrücke übereinstimmen). Nein: ihn weiterhin ablehnen. Der Recorder nimmt ihn mit --trust-certificate an.</translation>
    </message>
    <message>
        <source>New key (as stored in the settings): </source>
        <translation>Neuer Schlüssel (wie in den Einstellungen gespeichert): </translation>
    </message>
    <message>
        <source>SQLite database (*.db);;All files (*)</source>
        <translation>SQLite-Datenbank (*.db);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Your password will be saved to the settings ini file! <byte value="xd"/>
It is &quot;encrypted&quot; with a simple function and possible easy to decrypt for everyone who has basic knowledge of decryption algorithms.<byte value="xd"/>
<byte value="xd"/>
You can leave the password empty, Wattrove will ask you at application start for the password. It will never be saved and just hold in memory.</source>
        <translation>Ihr Passwort wird in der INI-Datei der Einstellungen gespeichert! <byte value="xd"/>
Es ist mit einer einfachen Funktion &quot;verschlüsselt&quot; und für jeden mit Grundkenntnissen über Entschlüsselung womöglich leicht zu entschlüsseln.<byte value="xd"/>
<byte value="xd"/>
Sie können das Passwort leer lassen; dann fragt Wattrove beim Programmstart danach. Es wird nie gespeichert, sondern nur im Arbeitsspeicher gehalten.</translation>
    </message>
    <message>
        <source>Energy...</source>
        <translation>Energie ...</translation>
    </message>
    <message>
        <source>Energy and cost per day, week, month or year, and the power of several devices over time</source>
        <translation>Energie und Kosten je Tag, Woche, Monat oder Jahr, und die Leistung mehrerer Geräte im Zeitverlauf</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Licence:</source>
        <translation>Lizenz:</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Diagnose</translation>
    </message>
    <message>
        <source>The devices as the router lists them, with all their values, for finding faults</source>
        <translation>Die Geräte, wie der Router sie auflistet, mit allen Werten, zur Fehlersuche</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Preparing the database for fast reading: %1 %</source>
        <translation>Die Datenbank wird für schnelles Lesen vorbereitet: %1 %</translation>
    </message>
    <message>
        <source>Role</source>
        <translation>Rolle</translation>
    </message>
    <message>
        <source>Role of its kind (%1)</source>
        <translation>Rolle seiner Art (%1)</translation>
    </message>
    <message>
        <source>Alerts...</source>
        <translation>Benachrichtigungen ...</translation>
    </message>
    <message>
        <source>When a device stops, stays on, goes away or finishes a run: the rules and the alerts so far</source>
        <translation>Wenn ein Gerät stehen bleibt, an bleibt, verschwindet oder einen Lauf beendet: die Regeln und die bisherigen Benachrichtigungen</translation>
    </message>
</context>
<context>
    <name>OverviewPage</name>
    <message>
        <source>Overview</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>This month</source>
        <translation>Dieser Monat</translation>
    </message>
    <message>
        <source>Last 24 hours</source>
        <translation>Letzte 24 Stunden</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Last reading</source>
        <translation>Letzter Messwert</translation>
    </message>
    <message>
        <source>Could not read the readings: %1</source>
        <translation>Die Messwerte konnten nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Read at %1</source>
        <translation>Gelesen um %1</translation>
    </message>
    <message>
        <source>No device is ticked for recording.

Tick the devices to record under &quot;Fritz-Devices&quot; on the &quot;Configuration&quot; page; their power, energy and cost show here.</source>
        <translation>Kein Gerät ist zur Aufzeichnung angehakt.

Haken Sie die aufzuzeichnenden Geräte unter &quot;Fritz-Geräte&quot; auf der Seite &quot;Einstellungen&quot; an; ihre Leistung, Energie und Kosten erscheinen dann hier.</translation>
    </message>
    <message>
        <source>No database yet.

The devices show here once a query has stored their first readings.</source>
        <translation>Noch keine Datenbank.

Die Geräte erscheinen hier, sobald eine Abfrage ihre ersten Messwerte gespeichert hat.</translation>
    </message>
    <message>
        <source>Energy</source>
        <translation>Energie</translation>
    </message>
    <message>
        <source>Chart</source>
        <translation>Diagramm</translation>
    </message>
    <message>
        <source>Open the chart of this device</source>
        <translation>Das Diagramm dieses Geräts öffnen</translation>
    </message>
    <message>
        <source>Open the Energy window on this device</source>
        <translation>Das Energiefenster für dieses Gerät öffnen</translation>
    </message>
    <message>
        <source>This device counts no energy</source>
        <translation>Dieses Gerät zählt keine Energie</translation>
    </message>
    <message>
        <source>No reading yet</source>
        <translation>Noch kein Messwert</translation>
    </message>
    <message>
        <source>The ledger holds no energy of this device for this range</source>
        <translation>Für dieses Gerät ist in diesem Zeitraum keine Energie verbucht</translation>
    </message>
    <message>
        <source>No power readings in the last 24 hours</source>
        <translation>Keine Leistungswerte in den letzten 24 Stunden</translation>
    </message>
    <message>
        <source>Power over the last 24 hours, highest %1</source>
        <translation>Leistung der letzten 24 Stunden, höchstens %1</translation>
    </message>
    <message>
        <source>Known after the next query of the router</source>
        <translation>Bekannt nach der nächsten Abfrage des Routers</translation>
    </message>
    <message>
        <source>Present</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>The router reaches the device</source>
        <translation>Der Router erreicht das Gerät</translation>
    </message>
    <message>
        <source>Absent</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>The router does not reach the device</source>
        <translation>Der Router erreicht das Gerät nicht</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>gerade eben</translation>
    </message>
    <message>
        <source>%1 min ago</source>
        <translation>vor %1 Min.</translation>
    </message>
    <message>
        <source>%1 h ago</source>
        <translation>vor %1 Std.</translation>
    </message>
    <message>
        <source>1 day ago</source>
        <translation>vor 1 Tag</translation>
    </message>
    <message>
        <source>%1 days ago</source>
        <translation>vor %1 Tagen</translation>
    </message>
</context>
<context>
    <name>TaskDialog</name>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Please enter your FritzBox password</source>
        <translation>Bitte geben Sie Ihr FritzBox-Passwort ein</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Aufzeichnung beenden</translation>
    </message>
    <message>
        <source>Start recording</source>
        <translation>Aufzeichnung starten</translation>
    </message>
    <message>
        <source>Wattrove — recording, no reading stored yet</source>
        <translation>Wattrove — zeichnet auf, noch kein Messwert gespeichert</translation>
    </message>
    <message>
        <source>Wattrove — not recording</source>
        <translation>Wattrove — zeichnet nicht auf</translation>
    </message>
    <message>
        <source>Wattrove — recording, last reading %1</source>
        <translation>Wattrove — zeichnet auf, letzter Messwert %1</translation>
    </message>
    <message>
        <source>Wattrove — not recording, last reading %1</source>
        <translation>Wattrove — zeichnet nicht auf, letzter Messwert %1</translation>
    </message>
    <message>
        <source>Keep recording in the tray?</source>
        <translation>Im Infobereich weiter aufzeichnen?</translation>
    </message>
    <message>
        <source>Wattrove is recording.<byte value="xd"/>
<byte value="xd"/>
Yes: the window closes and the recording goes on; the icon in the tray shows the window again, stops the recording and quits.<byte value="xd"/>
No: the recording stops and Wattrove quits.<byte value="xd"/>
<byte value="xd"/>
Asked once while Wattrove runs.</source>
        <translation>Wattrove zeichnet auf.<byte value="xd"/>
<byte value="xd"/>
Ja: Das Fenster schließt sich und die Aufzeichnung läuft weiter; das Symbol im Infobereich zeigt das Fenster wieder an, beendet die Aufzeichnung und beendet Wattrove.<byte value="xd"/>
Nein: Die Aufzeichnung endet und Wattrove wird beendet.<byte value="xd"/>
<byte value="xd"/>
Diese Frage kommt einmal, solange Wattrove läuft.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>The settings could not be read</source>
        <translation>Die Einstellungen konnten nicht gelesen werden</translation>
    </message>
</context>
<context>
    <name>TariffComparisonPage</name>
    <message>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <source>Tariff</source>
        <translation>Tarif</translation>
    </message>
    <message>
        <source>Energy</source>
        <translation>Energie</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>Kosten</translation>
    </message>
    <message>
        <source>Difference</source>
        <translation>Unterschied</translation>
    </message>
    <message>
        <source>Without price</source>
        <translation>Ohne Preis</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>to</source>
        <translation>bis</translation>
    </message>
    <message>
        <source>The year ahead</source>
        <translation>Das Jahr voraus</translation>
    </message>
    <message>
        <source>Current price</source>
        <translation>Aktueller Preis</translation>
    </message>
    <message>
        <source>No tariff: enter a price per kWh or a tariff on the Tariffs page.</source>
        <translation>Kein Tarif: Geben Sie einen Preis je kWh oder auf der Seite Tarife einen Tarif ein.</translation>
    </message>
    <message>
        <source>The ledger cannot be read: %1</source>
        <translation>Das Energiebuch kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>%1 kWh</source>
        <translation>%1 kWh</translation>
    </message>
    <message>
        <source>in %1</source>
        <translation>im %1</translation>
    </message>
    <message>
        <source>from %1 to %2</source>
        <translation>vom %1 bis %2</translation>
    </message>
    <message>
        <source>Enter a second tariff on the Tariffs page to compare.</source>
        <translation>Geben Sie auf der Seite Tarife einen zweiten Tarif zum Vergleich ein.</translation>
    </message>
    <message>
        <source>%1 was the cheapest of the tariffs %2.</source>
        <translation>%1 war %2 der günstigste der Tarife.</translation>
    </message>
    <message>
        <source>%1 would have cost %2 less than %3 %4.</source>
        <translation>%1 hätte %4 %2 weniger gekostet als %3.</translation>
    </message>
    <message>
        <source>* Quarter hours without a dynamic price are costed at the tariff&apos;s fixed price.</source>
        <translation>* Viertelstunden ohne dynamischen Preis sind zum Festpreis des Tarifs berechnet.</translation>
    </message>
    <message>
        <source>This month</source>
        <translation>Dieser Monat</translation>
    </message>
    <message>
        <source>This year</source>
        <translation>Dieses Jahr</translation>
    </message>
    <message>
        <source>from the same period last year</source>
        <translation>aus dem gleichen Zeitraum des Vorjahres</translation>
    </message>
    <message>
        <source>from the last 30 days</source>
        <translation>aus den letzten 30 Tagen</translation>
    </message>
    <message>
        <source>nothing to project from</source>
        <translation>keine Grundlage für eine Hochrechnung</translation>
    </message>
    <message>
        <source>%1: %2 so far, %3 expected by its end (%4)</source>
        <translation>%1: bisher %2, bis zum Ende voraussichtlich %3 (%4)</translation>
    </message>
    <message numerus="yes">
        <source>%n quarter hours</source>
        <translation>
            <numerusform>%n Viertelstunde</numerusform>
            <numerusform>%n Viertelstunden</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TariffsPage</name>
    <message>
        <source>Fixed price</source>
        <translation>Festpreis</translation>
    </message>
    <message>
        <source>Time of use</source>
        <translation>Zeitvariabel</translation>
    </message>
    <message>
        <source>Dynamic</source>
        <translation>Dynamisch</translation>
    </message>
    <message>
        <source>0.3512
2026-01-01 0.3390
Night|Mo-Su|22:00-06:00|0.2400</source>
        <translation>0.3512
2026-01-01 0.3390
Night|Mo-Su|22:00-06:00|0.2400</translation>
    </message>
    <message>
        <source>One price per line, with the day from which it holds (none: since ever); below a price, its periods: name|weekdays|from-to|price, e.g. Night|Mo-Su|22:00-06:00|0.24. Outside its periods, and where a dynamic tariff has no price, the price above holds.</source>
        <translation>Ein Preis je Zeile, mit dem Tag, ab dem er gilt (ohne: seit jeher); unter einem Preis seine Zeiträume: Name|Wochentage|von-bis|Preis, z. B. Nacht|Mo-Su|22:00-06:00|0.24 (Wochentage englisch abgekürzt: Mo Tu We Th Fr Sa Su). Außerhalb seiner Zeiträume und wo ein dynamischer Tarif keinen Preis hat, gilt der Preis darüber.</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>New tariff</source>
        <translation>Neuer Tarif</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Import dynamic prices…</source>
        <translation>Dynamische Preise importieren …</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>Prices per kWh</source>
        <translation>Preise je kWh</translation>
    </message>
    <message>
        <source>Feed-in per kWh</source>
        <translation>Einspeisung je kWh</translation>
    </message>
    <message>
        <source>Left out of Tariffs.ini: %1</source>
        <translation>In Tariffs.ini übergangen: %1</translation>
    </message>
    <message>
        <source>Line %1 of the prices is neither a price (&quot;2026-01-01 0.3390&quot;) nor a period (&quot;Night|Mo-Su|22:00-06:00|0.24&quot;).</source>
        <translation>Zeile %1 der Preise ist weder ein Preis („2026-01-01 0.3390“) noch ein Zeitraum („Night|Mo-Su|22:00-06:00|0.24“).</translation>
    </message>
    <message>
        <source>The feed-in price is no number with at most four decimals, such as 0.082.</source>
        <translation>Der Einspeisepreis ist keine Zahl mit höchstens vier Nachkommastellen wie 0.082.</translation>
    </message>
    <message>
        <source>Tariff %1</source>
        <translation>Tarif %1</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>Zeile %1: %2</translation>
    </message>
    <message>
        <source>No price (the fixed price holds, marked in the comparison): %1</source>
        <translation>Ohne Preis (es gilt der Festpreis, im Vergleich markiert): %1</translation>
    </message>
    <message>
        <source>%1 holds no price; the tariff is unchanged.</source>
        <translation>%1 enthält keinen Preis; der Tarif bleibt unverändert.</translation>
    </message>
    <message>
        <source>Import dynamic prices</source>
        <translation>Dynamische Preise importieren</translation>
    </message>
    <message>
        <source>Price files (*.csv);;All files (*)</source>
        <translation>Preisdateien (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message numerus="yes">
        <source>%n imported prices.</source>
        <translation>
            <numerusform>%n importierter Preis.</numerusform>
            <numerusform>%n importierte Preise.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n prices read, in slots of %1 minutes.</source>
        <translation>
            <numerusform>%n Preis gelesen, in Abschnitten von %1 Minuten.</numerusform>
            <numerusform>%n Preise gelesen, in Abschnitten von %1 Minuten.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n lines refused:</source>
        <translation>
            <numerusform>%n Zeile abgewiesen:</numerusform>
            <numerusform>%n Zeilen abgewiesen:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RunsPage</name>
    <message>
        <source>Export CSV...</source>
        <translation>CSV exportieren...</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>Von:</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>Bis:</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Energy</source>
        <translation>Energie</translation>
    </message>
    <message>
        <source>Peak</source>
        <translation>Spitze</translation>
    </message>
    <message>
        <source>Cost</source>
        <translation>Kosten</translation>
    </message>
    <message>
        <source>Standby</source>
        <translation>Standby</translation>
    </message>
    <message>
        <source>Per year</source>
        <translation>Pro Jahr</translation>
    </message>
    <message>
        <source>Cost per year</source>
        <translation>Kosten pro Jahr</translation>
    </message>
    <message>
        <source>Standby is the 10th percentile of a device&apos;s power readings between 0:00 and 5:00 over the last 30 days; a house meter&apos;s is the house&apos;s base load.</source>
        <translation>Standby ist das 10. Perzentil der Leistungswerte eines Geräts zwischen 0:00 und 5:00 Uhr in den letzten 30 Tagen; bei einem Hauszähler ist es die Grundlast des Hauses.</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <source>Could not read the devices: %1</source>
        <translation>Die Geräte konnten nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Could not read the runs: %1</source>
        <translation>Die Läufe konnten nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Could not read the standby: %1</source>
        <translation>Der Standby konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>All devices</source>
        <translation>Alle Geräte</translation>
    </message>
    <message>
        <source>%1:%2 h</source>
        <translation>%1:%2 h</translation>
    </message>
    <message>
        <source>%1 kWh</source>
        <translation>%1 kWh</translation>
    </message>
    <message>
        <source>%1 W</source>
        <translation>%1 W</translation>
    </message>
    <message>
        <source>No runs in this range.</source>
        <translation>Keine Läufe in diesem Zeitraum.</translation>
    </message>
    <message>
        <source>%1 (the house&apos;s base load)</source>
        <translation>%1 (Grundlast des Hauses)</translation>
    </message>
    <message>
        <source>no night readings</source>
        <translation>keine Nachtwerte</translation>
    </message>
    <message>
        <source>Could not write %1</source>
        <translation>%1 konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Export runs</source>
        <translation>Läufe exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
</context>
<context>
    <name>AlertRulesDialog</name>
    <message>
        <source>Tell me when the power of %1 stays below %2 W for longer than %3 minutes.</source>
        <translation>Benachrichtigen Sie mich, wenn die Leistung von %1 länger als %3 Minuten unter %2 W bleibt.</translation>
    </message>
    <message>
        <source>Tell me when the power of %1 stays above %2 W for longer than %3 minutes.</source>
        <translation>Benachrichtigen Sie mich, wenn die Leistung von %1 länger als %3 Minuten über %2 W bleibt.</translation>
    </message>
    <message>
        <source>Tell me when the router has not reached %1 for longer than %2 minutes.</source>
        <translation>Benachrichtigen Sie mich, wenn der Router %1 länger als %2 Minuten nicht erreicht.</translation>
    </message>
    <message>
        <source>Tell me when the temperature of %1 rises above %2 °C.</source>
        <translation>Benachrichtigen Sie mich, wenn die Temperatur von %1 über %2 °C steigt.</translation>
    </message>
    <message>
        <source>Tell me when the temperature of %1 falls below %2 °C.</source>
        <translation>Benachrichtigen Sie mich, wenn die Temperatur von %1 unter %2 °C fällt.</translation>
    </message>
    <message>
        <source>Tell me when %1 uses more than %2 kWh in one day.</source>
        <translation>Benachrichtigen Sie mich, wenn %1 an einem Tag mehr als %2 kWh verbraucht.</translation>
    </message>
    <message>
        <source>Tell me when a run of %1 has finished, with its energy and cost.</source>
        <translation>Benachrichtigen Sie mich, wenn ein Lauf von %1 zu Ende ist, mit Energie und Kosten.</translation>
    </message>
    <message>
        <source>Alerts for %1</source>
        <translation>Benachrichtigungen für %1</translation>
    </message>
    <message>
        <source> min</source>
        <translation> min</translation>
    </message>
    <message>
        <source> W</source>
        <translation> W</translation>
    </message>
    <message>
        <source> °C</source>
        <translation> °C</translation>
    </message>
    <message>
        <source> kWh</source>
        <translation> kWh</translation>
    </message>
</context>
<context>
    <name>AlertsWindow</name>
    <message>
        <source>Alerts</source>
        <translation>Benachrichtigungen</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Gerät:</translation>
    </message>
    <message>
        <source>Rules...</source>
        <translation>Regeln ...</translation>
    </message>
    <message>
        <source>When to be told about this device</source>
        <translation>Wann Sie über dieses Gerät benachrichtigt werden</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Rule</source>
        <translation>Regel</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>Power below the level</source>
        <translation>Leistung unter dem Grenzwert</translation>
    </message>
    <message>
        <source>Power above the level</source>
        <translation>Leistung über dem Grenzwert</translation>
    </message>
    <message>
        <source>Not reached by the router</source>
        <translation>Vom Router nicht erreicht</translation>
    </message>
    <message>
        <source>Temperature above the level</source>
        <translation>Temperatur über dem Grenzwert</translation>
    </message>
    <message>
        <source>Temperature below the level</source>
        <translation>Temperatur unter dem Grenzwert</translation>
    </message>
    <message>
        <source>Energy of the day above the level</source>
        <translation>Tagesenergie über dem Grenzwert</translation>
    </message>
    <message>
        <source>Run finished</source>
        <translation>Lauf beendet</translation>
    </message>
    <message>
        <source>Router unreachable</source>
        <translation>Router nicht erreichbar</translation>
    </message>
    <message>
        <source>Router</source>
        <translation>Router</translation>
    </message>
    <message>
        <source>%1: back to normal</source>
        <translation>%1: wieder normal</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>No longer: %1</source>
        <translation>Nicht mehr: %1</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1: %2 (%3)</source>
        <translation>%1: %2 (%3)</translation>
    </message>
    <message>
        <source>%1 (back to normal)</source>
        <translation>%1 (wieder normal)</translation>
    </message>
</context>
</TS>
