#!/usr/bin/env python3
# Writes the German texts into wattrove_de.ts after lupdate has added new source texts:
# translations/fill_de.py (the table below is the German translation; lupdate keeps it anyway).
import re
import sys
from pathlib import Path
from xml.sax.saxutils import escape

# Sie-form throughout; new source texts (any window) are added as further entries.
GERMAN = {
    "Chart view": "Diagrammansicht",
    "Chart view is currently experimental": "Die Diagrammansicht ist derzeit experimentell",
    "Double click to load data": "Doppelklick lädt die Daten",
    "ID": "ID",
    "Name": "Name",
    "Chart resolution": "Zeitraum des Diagramms",
    "Today": "Heute",
    "Week": "Woche",
    "Month": "Monat",
    "Quarter": "Quartal",
    " Options ": " Optionen ",
    " Zoom ": " Zoom ",
    "Horizontal": "Waagrecht",
    "Vertical": "Senkrecht",
    "Both": "Beide",
    "3D": "3D",
    "Antialias": "Kantenglättung",
    "GDI+": "GDI+",
    "Tons of settings... Experimental and changes will not be saved.":
        "Jede Menge Einstellungen ... Experimentell, Änderungen werden nicht gespeichert.",
    "Config chart...": "Diagramm einstellen ...",
    "While loading data itwill be checked if new value is like previous value and then skipped.":
        "Beim Laden wird geprüft, ob ein neuer Wert dem vorigen gleicht; dann wird er übersprungen.",
    "Date/Time": "Datum/Zeit",
    "Watt:": "Watt:",
    "laPower": "laPower",
    "Volt:": "Volt:",
    "Label5": "Label5",
    "°C:": "°C:",
    "Choose view resolution with today, week, month... and double click on your Fritzdevice to load data. After changing resolution a reload is neccessary. Use mouse wheel to zoom. Or draw zoom rectangle with left mouse button. Draw a negative rectangle (bottom to top)  for unzoom. Use right mouse to scroll. ":
        "Wählen Sie den Zeitraum mit Heute, Woche, Monat ... und doppelklicken Sie auf Ihr Fritz-Gerät, um die Daten zu laden. Nach einem Wechsel des Zeitraums ist ein neues Laden nötig. Das Mausrad zoomt. Oder ziehen Sie mit der linken Maustaste ein Rechteck zum Zoomen auf. Ein umgekehrtes Rechteck (von unten nach oben) zoomt wieder heraus. Mit der rechten Maustaste verschieben Sie die Ansicht. ",
    "Database check": "Datenbankprüfung",
    " Info ": " Info ",
    "Database:": "Datenbank:",
    "Table name": "Tabellenname",
    "Record count": "Anzahl Zeilen",
    "Refresh": "Aktualisieren",
    "Open": "Öffnen",
    "Close": "Schließen",
    "Exclusive access": "Exklusiver Zugriff",
    "Compact database": "Datenbank verdichten",
    " Check DB ": " DB prüfen ",
    " Limits": " Grenzwerte",
    "Volt Min:": "Volt min.:",
    "Volt Max:": "Volt max.:",
    "Pwr Min:": "Leistung min.:",
    "Pwr Max:": "Leistung max.:",
    "Temp Min:": "Temp. min.:",
    "Temp Max:": "Temp. max.:",
    "Check Date format": "Datumsformat prüfen",
    "Check Time format": "Zeitformat prüfen",
    "Check limits": "Grenzwerte prüfen",
    "Read only": "Nur lesen",
    "Start check": "Prüfung starten",
    "Field": "Feld",
    "Value": "Wert",
    "Msg": "Meldung",
    "Wattrove v1.0.0": "Wattrove v1.0.0",
    "Query": "Abfrage",
    " Query settings ": " Abfrageeinstellungen ",
    "Repeat query every": "Abfrage wiederholen alle",
    "seconds": "Sekunden",
    "Temperature": "Temperatur",
    "Voltage": "Spannung",
    "Power": "Leistung",
    "Total power": "Gesamtenergie",
    "Query active": "Abfrage aktiv",
    " Commands ": " Befehle ",
    "Show chart...": "Diagramm zeigen ...",
    "A way to display collected data in a chart view. Currently really beta...":
        "Zeigt die gesammelten Daten als Diagramm. Derzeit noch sehr Beta ...",
    "Query now": "Jetzt abfragen",
    "Executes a query to Fritzbox one time": "Fragt die FritzBox einmal ab",
    " Last results ": " Letzte Ergebnisse ",
    "Time": "Zeit",
    "°C": "°C",
    "Watt": "Watt",
    "Volt": "Volt",
    " Log ": " Log ",
    "Clear": "Leeren",
    "Configuration": "Einstellungen",
    "Steps to get some data from your FritzBox": "Schritte zu den ersten Daten Ihrer FritzBox",
    '- Be sure "FritzboxUrl" is correct and provide correct username and password. Be sure this user have the needed access rights. Click button "Find Fritz devices" and check all devices you want to query regularly. If nothings happens, check log on "Query"-Tab.\n- An empty database "Energylog.db" is located in the application folder. "Create table" will create a new table. Be careful - it deletes the readings of an existing same named table; it asks first, naming the table and its row count.\n\nOn Tab, "Query" choose query interval and check the values you want to log to database. Finally check "Query active" checkbox.':
        '- Prüfen Sie, dass "FritzboxUrl" stimmt, und geben Sie Benutzername und Passwort richtig ein. Der Benutzer braucht die nötigen Rechte. Klicken Sie auf "Fritz-Geräte suchen" und haken Sie alle Geräte an, die regelmäßig abgefragt werden sollen. Passiert nichts, sehen Sie ins Log auf der Seite "Abfrage".\n- Eine leere Datenbank "Energylog.db" liegt im Programmordner. "Tabelle anlegen" legt eine neue Tabelle an. Vorsicht: Eine vorhandene Tabelle gleichen Namens verliert ihre Messwerte; vorher wird gefragt, mit Tabellenname und Zeilenzahl.\n\nAuf der Seite "Abfrage" wählen Sie das Abfrageintervall und haken die Werte an, die in die Datenbank sollen. Zum Schluss haken Sie "Abfrage aktiv" an.',
    "FritzBox-Login": "FritzBox-Anmeldung",
    "FritzBoxUrl:": "FritzBoxUrl:",
    "Username:": "Benutzername:",
    "Password:": "Passwort:",
    "About the stored password": "Über das gespeicherte Passwort",
    "Log Details": "Log-Details",
    "Errors": "Fehler",
    "Info": "Info",
    "Details": "Details",
    "All": "Alles",
    "SQLite-Database": "SQLite-Datenbank",
    "...": "...",
    "Choose the database file": "Datenbankdatei wählen",
    "Table name:": "Tabellenname:",
    "Create table": "Tabelle anlegen",
    "About creating a table": "Über das Anlegen einer Tabelle",
    "Tables, row counts, a scan for values out of limits, compaction":
        "Tabellen, Zeilenzahlen, Suche nach Werten außerhalb der Grenzen, Verdichten",
    " Start ": " Start ",
    "Start recording when Wattrove starts": "Aufzeichnung beim Start von Wattrove beginnen",
    "Start Wattrove with the desktop session": "Wattrove mit der Desktop-Sitzung starten",
    "Starts Wattrove minimised (into the tray where the desktop has one) when you log in":
        "Startet Wattrove bei der Anmeldung minimiert (in den Infobereich, wo der Desktop einen hat)",
    "Fritz-Devices": "Fritz-Geräte",
    "AIN": "AIN",
    "Update": "Update",
    "Battery": "Batterie",
    "Find Fritz devices": "Fritz-Geräte suchen",
    " About ": " Über ",
    "Website:": "Webseite:",
    "Support:": "Support:",
    'Please give the version number with every support request. When you report a fault, please attach the detailed log of the "Query" page (Log Details: "All"). The lower log of this page shows, for finding faults, all values that the FritzBox returns for "GetDeviceListInfos".':
        'Bitte geben Sie bei jeder Support-Anfrage die Versionsnummer an. Wenn Sie einen Fehler melden, hängen Sie bitte das detaillierte Log der Seite "Abfrage" an (Log-Details: "Alles"). Das untere Log dieser Seite zeigt zur Fehlersuche alle Werte, die die FritzBox mit "GetDeviceListInfos" liefert.',
    "Files:": "Dateien:",
    "GetDeviceListInfos": "GetDeviceListInfos",
    "Identifier": "Kennung",
    "id": "id",
    "fwversion": "fwversion",
    "manufactor": "Hersteller",
    "productname": "Produktname",
    "FunctionBitMask": "FunctionBitMask",
    "GetDeviceList": "GetDeviceList",
    "Settings: %1\nDatabase: %2": "Einstellungen: %1\nDatenbank: %2",
    "The recorder (process %1) records into this database; this window shows the readings but does not query the FritzBox until the recorder ends.":
        "Der Recorder (Prozess %1) zeichnet in diese Datenbank auf; dieses Fenster zeigt die Messwerte, fragt die FritzBox aber erst ab, wenn der Recorder beendet ist.",
    "%1 is a folder or a link, not a lock file; this window shows the readings but does not query the FritzBox until it is removed.":
        "%1 ist ein Ordner oder ein Link, keine Sperrdatei; dieses Fenster zeigt die Messwerte, fragt die FritzBox aber erst ab, wenn er entfernt ist.",
    "Reporting a problem": "Ein Problem melden",
    "The settings could not be saved!": "Die Einstellungen konnten nicht gespeichert werden!",
    "The device list could not be saved!": "Die Geräteliste konnte nicht gespeichert werden!",
    "Query Fritz...": "Frage Fritz ab ...",
    "Writing to database...": "Schreibe in die Datenbank ...",
    "Waiting...": "Warte ...",
    "No devices configured for query!\r\n\r\nSetup your devices first in configuration tab":
        "Keine Geräte zur Abfrage eingerichtet!\r\n\r\nRichten Sie Ihre Geräte zuerst auf der Seite Einstellungen ein",
    "Error! AIN unkown in devicelist!": "Fehler! AIN nicht in der Geräteliste!",
    'The table "%1" holds %2 rows.': 'Die Tabelle "%1" enthält %2 Zeilen.',
    '"Create table" deletes all of them and creates the table anew, empty.\r\n\r\nCreate the table anew?':
        '"Tabelle anlegen" löscht sie alle und legt die Tabelle leer neu an.\r\n\r\nTabelle neu anlegen?',
    "Database": "Datenbank",
    'Warning! "Create table" deletes the readings of an existing table of that name. It asks first, naming the table and its row count.':
        'Achtung! "Tabelle anlegen" löscht die Messwerte einer vorhandenen Tabelle dieses Namens. Vorher wird gefragt, mit Tabellenname und Zeilenzahl.',
    # The chart window and its settings dialog.
    "Unknown error": "Unbekannter Fehler",
    "Temp": "Temp.",
    "No database is open.": "Es ist keine Datenbank geöffnet.",
    "The readings could not be read.": "Die Messwerte konnten nicht gelesen werden.",
    "Chart settings": "Diagrammeinstellungen",
    "Series": "Datenreihen",
    "Axes": "Achsen",
    "Legend": "Legende",
    "Visible": "Sichtbar",
    "Colour...": "Farbe ...",
    "Colour:": "Farbe:",
    "Line width:": "Linienstärke:",
    "Line style:": "Linienart:",
    "Solid": "Durchgezogen",
    "Dash": "Gestrichelt",
    "Dot": "Gepunktet",
    "Dash dot": "Strich-Punkt",
    "Dash dot dot": "Strich-Punkt-Punkt",
    "Left": "Links",
    "Right": "Rechts",
    "Top": "Oben",
    "Bottom": "Unten",
    "Title:": "Titel:",
    "Automatic": "Automatisch",
    "Minimum:": "Minimum:",
    "Maximum:": "Maximum:",
    "Show legend": "Legende anzeigen",
    # The database check window.
    "Database file not found!": "Die Datenbankdatei wurde nicht gefunden!",
    "The database could not be compacted!": "Die Datenbank konnte nicht verdichtet werden!",
    "The database check stopped before the end of the table!":
        "Die Datenbankprüfung hat vor dem Ende der Tabelle aufgehört!",
    "The database was closed or read by another window meanwhile.":
        "Die Datenbank wurde inzwischen geschlossen oder von einem anderen Fenster gelesen.",
    "The database check failed!": "Die Datenbankprüfung ist fehlgeschlagen!",
    # The message boxes and the password prompt.
    "Please enter your FritzBox password": "Bitte geben Sie Ihr FritzBox-Passwort ein",
    "Password": "Passwort",
    # The main window's messages.
    "The settings could not be read": "Die Einstellungen konnten nicht gelesen werden",
    "Wattrove README": "Wattrove-README",
    "The router rejected the user name or password.":
        "Der Router hat den Benutzernamen oder das Passwort abgelehnt.",
    'It accepts the next login in %1 s. Until then Wattrove sends no login attempt, so that the router does not lock you out of its own page.\r\n\r\nCheck the user name and the password on the "Configuration" page.':
        'Eine neue Anmeldung nimmt er in %1 s wieder an. Bis dahin versucht Wattrove keine Anmeldung, damit der Router Sie nicht aus seiner eigenen Oberfläche aussperrt.\r\n\r\nPrüfen Sie den Benutzernamen und das Passwort auf der Seite "Einstellungen".',
    "Compare it with the fingerprint (SHA-256) of the certificate that the router's own page shows under Internet > Permit Access > FRITZ!Box Services (open the page on the router itself or in a browser, which shows the certificate's fingerprint too).":
        "Vergleichen Sie ihn mit dem Fingerabdruck (SHA-256) des Zertifikats, den die Oberfläche des Routers unter Internet > Freigaben > FRITZ!Box-Dienste anzeigt (öffnen Sie die Oberfläche am Router selbst oder in einem Browser, der den Fingerabdruck des Zertifikats ebenfalls anzeigt).",
    "Trust the router's certificate?": "Dem Zertifikat des Routers vertrauen?",
    "The router at %1 proves itself with a certificate that no certificate authority has signed, as FRITZ!Box routers do. Its fingerprint (SHA-256) is:\r\n\r\n%2\r\n\r\n":
        "Der Router unter %1 weist sich mit einem Zertifikat aus, das keine Zertifizierungsstelle signiert hat, wie es bei FRITZ!Box-Routern üblich ist. Sein Fingerabdruck (SHA-256) lautet:\r\n\r\n%2\r\n\r\n",
    "\r\n\r\nYes: Wattrove trusts this certificate's key from now on and talks to the router. No: nothing is sent to the router.":
        "\r\n\r\nJa: Wattrove vertraut ab jetzt dem Schlüssel dieses Zertifikats und spricht mit dem Router. Nein: Es wird nichts an den Router gesendet.",
    "Key (as stored in the settings): ": "Schlüssel (wie in den Einstellungen gespeichert): ",
    "The router's certificate has changed!": "Das Zertifikat des Routers hat sich geändert!",
    "The router at %1 offers a certificate with a key other than the one Wattrove trusts, so nothing was sent to it.\r\n\r\nTrusted key (SHA-256): %2\r\nOffered key (SHA-256): %3\r\nOffered certificate's fingerprint (SHA-256): %4\r\n\r\nThe router makes a new certificate when its names change, e.g. after a reset to factory settings or a new MyFRITZ! name. ":
        "Der Router unter %1 bietet ein Zertifikat mit einem anderen Schlüssel an als dem, dem Wattrove vertraut; deshalb wurde nichts an ihn gesendet.\r\n\r\nVertrauter Schlüssel (SHA-256): %2\r\nAngebotener Schlüssel (SHA-256): %3\r\nFingerabdruck des angebotenen Zertifikats (SHA-256): %4\r\n\r\nDer Router erstellt ein neues Zertifikat, wenn sich seine Namen ändern, z. B. nach dem Zurücksetzen auf die Werkseinstellungen oder mit einem neuen MyFRITZ!-Namen. ",
    "(unreadable)": "(unlesbar)",
    "\r\n\r\nYes: trust the new key (only when the fingerprints match). No: keep refusing it. The recorder accepts it with --trust-certificate.":
        "\r\n\r\nJa: dem neuen Schlüssel vertrauen (nur wenn die Fingerabdrücke übereinstimmen). Nein: ihn weiterhin ablehnen. Der Recorder nimmt ihn mit --trust-certificate an.",
    "New key (as stored in the settings): ": "Neuer Schlüssel (wie in den Einstellungen gespeichert): ",
    "SQLite database (*.db);;All files (*)": "SQLite-Datenbank (*.db);;Alle Dateien (*)",
    # The English names another program here; the German names this one.
    'Your password will be saved to the settings ini file! \r\nIt is "encrypted" with a simple function and possible easy to decrypt for everyone who has basic knowledge of decryption algorithms.\r\n\r\nYou can leave the password empty, Kelvane will ask you at application start for the password. It will never be saved and just hold in memory.':
        'Ihr Passwort wird in der INI-Datei der Einstellungen gespeichert! \r\nEs ist mit einer einfachen Funktion "verschlüsselt" und für jeden mit Grundkenntnissen über Entschlüsselung womöglich leicht zu entschlüsseln.\r\n\r\nSie können das Passwort leer lassen; dann fragt Wattrove beim Programmstart danach. Es wird nie gespeichert, sondern nur im Arbeitsspeicher gehalten.',
    "Energy": "Energie",
    "CSV, comma-separated (*.csv)": "CSV, durch Kommas getrennt (*.csv)",
    "CSV, semicolon-separated (*.csv)": "CSV, durch Semikolons getrennt (*.csv)",
    "PNG image (*.png)": "PNG-Bild (*.png)",
    "PDF document (*.pdf)": "PDF-Dokument (*.pdf)",
    "Device": "Gerät",
    "Share": "Anteil",
    "Cost": "Kosten",
    "Could not read %1: %2": "%1 konnte nicht gelesen werden: %2",
    "the devices": "die Geräte",
    "Energy (kWh)": "Energie (kWh)",
    "Power (W)": "Leistung (W)",
    "The price was not saved: ": "Der Preis wurde nicht gespeichert: ",
    "Imported from the router (paler)": "Vom Router übernommen (blasser)",
    "Period before (total): %1 to %2": "Zeitraum davor (gesamt): %1 bis %2",
    "No device is ticked.": "Kein Gerät ist angehakt.",
    "The ledger holds no energy of these devices in this range.": "Für diese Geräte ist in diesem Zeitraum keine Energie verbucht.",
    "%1 to %2": "%1 bis %2",
    "Total": "Gesamt",
    " (%1 from the router)": " (%1 vom Router)",
    "Export": "Exportieren",
    "Saved %1": "%1 gespeichert",
    "Could not write %1": "%1 konnte nicht geschrieben werden",
    # The Energy window's form.
    "Bars per": "Balken je",
    "Day": "Tag",
    "Year": "Jahr",
    "Range": "Zeitraum",
    "This month": "Dieser Monat",
    "Last month": "Letzter Monat",
    "This year": "Dieses Jahr",
    "Last 12 months": "Letzte 12 Monate",
    "Custom": "Eigener Zeitraum",
    "From": "Von",
    "To": "Bis",
    "Devices": "Geräte",
    "Side by side": "Nebeneinander",
    "Stacked": "Gestapelt",
    "Price per kWh": "Preis je kWh",
    "Compare with the period before": "Mit dem Zeitraum davor vergleichen",
    "The devices shown in both charts": "Die Geräte, die beide Diagramme zeigen",
    "Export...": "Exportieren ...",
    "Save what the window shows as CSV, or the chart as PNG or PDF":
        "Speichert, was das Fenster zeigt, als CSV, oder das Diagramm als PNG oder PDF",
    "Hourly mean as a line, minimum to maximum as a band. Drag to move, wheel to zoom; at two days or less the readings themselves are shown.":
        "Stundenmittel als Linie, Minimum bis Maximum als Band. Ziehen verschiebt, das Mausrad zoomt; "
        "bei zwei Tagen oder weniger werden die Messwerte selbst gezeigt.",
    "Energy...": "Energie ...",
    "Energy and cost per day, week, month or year, and the power of several devices over time":
        "Energie und Kosten je Tag, Woche, Monat oder Jahr, und die Leistung mehrerer Geräte im Zeitverlauf",
}


def ts_text(xml):
    text = re.sub(r'<byte value="xd"/>', "\r", xml)
    return (text.replace("&quot;", '"').replace("&apos;", "'").replace("&lt;", "<")
            .replace("&gt;", ">").replace("&amp;", "&"))


def xml_text(text):
    return escape(text, {'"': "&quot;", "'": "&apos;"}).replace("\r", '<byte value="xd"/>')


path = Path(__file__).with_name("wattrove_de.ts")
content = path.read_text(encoding="utf-8")
missing = []


def fill(match):
    source = ts_text(match.group(2))
    german = GERMAN.get(source)
    if german is None:
        missing.append(source)
        return match.group(0)
    return match.group(1) + "<translation>" + xml_text(german) + "</translation>"


content = re.sub(r"(<source>(.*?)</source>\s*)<translation[^>]*>.*?</translation>", fill, content, flags=re.S)
path.write_text(content, encoding="utf-8")
for source in missing:
    print("no German text for:", repr(source), file=sys.stderr)
sys.exit(1 if missing else 0)
