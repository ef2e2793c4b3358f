<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ChartWindow</name>
    <message>
        <source>Chart view</source>
        <translation>Diagrammansicht</translation>
    </message>
    <message>
        <source>Chart view is currently experimental</source>
        <translation>Die Diagrammansicht ist derzeit experimentell</translation>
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
        <source>GDI+</source>
        <translation>GDI+</translation>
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
        <source>Date/Time</source>
        <translation>Datum/Zeit</translation>
    </message>
    <message>
        <source>Watt:</source>
        <translation>Watt:</translation>
    </message>
    <message>
        <source>laPower</source>
        <translation>laPower</translation>
    </message>
    <message>
        <source>Volt:</source>
        <translation>Volt:</translation>
    </message>
    <message>
        <source>Label5</source>
        <translation>Label5</translation>
    </message>
    <message>
        <source>°C:</source>
        <translation>°C:</translation>
    </message>
    <message>
        <source>Choose view resolution with today, week, month... and double click on your Fritzdevice to load data. After changing resolution a reload is neccessary. Use mouse wheel to zoom. Or draw zoom rectangle with left mouse button. Draw a negative rectangle (bottom to top)  for unzoom. Use right mouse to scroll. </source>
        <translation>Wähle den Zeitraum mit Heute, Woche, Monat ... und doppelklicke auf dein Fritz-Gerät, um die Daten zu laden. Nach einem Wechsel des Zeitraums ist ein neues Laden nötig. Das Mausrad zoomt. Oder zieh mit der linken Maustaste ein Rechteck zum Zoomen auf. Ein umgekehrtes Rechteck (von unten nach oben) zoomt wieder heraus. Mit der rechten Maustaste verschiebst du die Ansicht. </translation>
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
        <translation>Schritte zu den ersten Daten deiner FritzBox</translation>
    </message>
    <message>
        <source>- Be sure &quot;FritzboxUrl&quot; is correct and provide correct username and password. Be sure this user have the needed access rights. Click button &quot;Find Fritz devices&quot; and check all devices you want to query regularly. If nothings happens, check log on &quot;Query&quot;-Tab.
- An empty database &quot;Energylog.db&quot; is located in the application folder. &quot;Create table&quot; will create a new table. Be careful - it deletes the readings of an existing same named table; it asks first, naming the table and its row count.

On Tab, &quot;Query&quot; choose query interval and check the values you want to log to database. Finally check &quot;Query active&quot; checkbox.</source>
        <translation>- Prüfe, dass &quot;FritzboxUrl&quot; stimmt, und gib Benutzername und Passwort richtig ein. Der Benutzer braucht die nötigen Rechte. Klicke auf &quot;Fritz-Geräte suchen&quot; und hake alle Geräte an, die regelmäßig abgefragt werden sollen. Passiert nichts, sieh ins Log auf der Seite &quot;Abfrage&quot;.
- Eine leere Datenbank &quot;Energylog.db&quot; liegt im Programmordner. &quot;Tabelle anlegen&quot; legt eine neue Tabelle an. Vorsicht: Eine vorhandene Tabelle gleichen Namens verliert ihre Messwerte; vorher wird gefragt, mit Tabellenname und Zeilenzahl.

Auf der Seite &quot;Abfrage&quot; wählst du das Abfrageintervall und hakst die Werte an, die in die Datenbank sollen. Zum Schluss hakst du &quot;Abfrage aktiv&quot; an.</translation>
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
        <source>Please give the version number with every support request. When you report a fault, please attach the detailed log of the &quot;Query&quot; page (Log Details: &quot;All&quot;). The lower log of this page shows, for finding faults, all values that the FritzBox returns for &quot;GetDeviceListInfos&quot;.</source>
        <translation>Bitte gib bei jeder Support-Anfrage die Versionsnummer an. Wenn du einen Fehler meldest, hänge bitte das detaillierte Log der Seite &quot;Abfrage&quot; an (Log-Details: &quot;Alles&quot;). Das untere Log dieser Seite zeigt zur Fehlersuche alle Werte, die die FritzBox mit &quot;GetDeviceListInfos&quot; liefert.</translation>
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
Richte deine Geräte zuerst auf der Seite Einstellungen ein</translation>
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
</context>
</TS>
