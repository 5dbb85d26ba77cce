<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name></name>
    <message id="ImageURLColumnTitle">
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message id="SizeColumnTitle">
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message id="KeepOriginalFormat">
        <source>Keep the format</source>
        <translation>Format beibehalten</translation>
    </message>
    <message id="CustomPresetTitle">
        <source>Custom</source>
        <translation>Eigene Größe</translation>
    </message>
    <message id="OptimizeNone">
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message id="OptimizeJpeg">
        <source>JPEG (jpegoptim)</source>
        <translation>JPEG (jpegoptim)</translation>
    </message>
    <message id="OptimizePng">
        <source>PNG (pngcrush)</source>
        <translation>PNG (pngcrush)</translation>
    </message>
    <message id="OptimizeBoth">
        <source>JPEG and PNG</source>
        <translation>JPEG und PNG</translation>
    </message>
    <message id="CounterBefore">
        <source>Before the name</source>
        <translation>Vor dem Namen</translation>
    </message>
    <message id="CounterNone">
        <source>No counter</source>
        <translation>Keine Nummer</translation>
    </message>
    <message id="CounterAfter">
        <source>After the name</source>
        <translation>Nach dem Namen</translation>
    </message>
    <message id="AboutText">
        <source>Tamsel %1: batch conversion of photographs.</source>
        <translation>Tamsel %1: Fotos stapelweise umwandeln.</translation>
    </message>
    <message id="overwriteExistinFileConfirmTitle">
        <source>Replace existing files?</source>
        <translation>Vorhandene Dateien ersetzen?</translation>
    </message>
    <message id="overwriteExistinFileConfirmMsg">
        <source>Converted images will replace files of the same name in the destination folder. Replaced files cannot be recovered.</source>
        <translation>Umgewandelte Bilder ersetzen gleichnamige Dateien im Zielordner. Ersetzte Dateien lassen sich nicht wiederherstellen.</translation>
    </message>
    <message id="DiscardButtonTitle1">
        <source>Don’t Replace</source>
        <translation>Nicht ersetzen</translation>
    </message>
    <message id="OkButtonString">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="TotalImageString">
        <source>%1 image%2</source>
        <translation>Bilder: %1</translation>
    </message>
    <message id="OpenFolderDialogTitle">
        <source>Add a Folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message id="OpenDialogButton">
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message id="OpenDialogTitle">
        <source>Add Images</source>
        <translation>Bilder hinzufügen</translation>
    </message>
    <message id="DoNotShowAlertCheckBoxTitle1">
        <source>Do not show this message again</source>
        <translation>Diese Meldung nicht mehr anzeigen</translation>
    </message>
    <message id="DoNotShowPNGOptimAlertCheckBoxTitle">
        <source>Do not warn before optimizing PNG files</source>
        <translation>Vor dem Optimieren von PNG-Dateien nicht warnen</translation>
    </message>
    <message id="OpenDestinationDialogTitle">
        <source>Choose the Destination Folder</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message id="OpenFolderDialogButton">
        <source>Choose</source>
        <translation>Wählen</translation>
    </message>
    <message id="Resizing">
        <source>Converting %1 of %2 %3</source>
        <translation>Umwandlung %1 von %2 %3</translation>
    </message>
    <message id="Adding">
        <source>%1 image%2 found in %3 item%4</source>
        <translation>Gefundene Bilder: %1 (geprüfte Einträge: %3)</translation>
    </message>
    <message id="ResizeButtonTitle">
        <source>Convert</source>
        <translation>Umwandeln</translation>
    </message>
    <message id="InvalidResolutionValueTitle">
        <source>The resolution %1 is too high.</source>
        <translation>Die Auflösung %1 ist zu hoch.</translation>
    </message>
    <message id="InvalidResolutionValueMsg">
        <source>Enter a resolution of at most 3000 dots per inch.</source>
        <translation>Geben Sie eine Auflösung von höchstens 3000 dpi ein.</translation>
    </message>
    <message id="InvalidValueTitle">
        <source>“%1” is not a valid size.</source>
        <translation>„%1“ ist keine gültige Größe.</translation>
    </message>
    <message id="InvalidValueMsg">
        <source>Enter a number greater than zero.</source>
        <translation>Geben Sie eine Zahl größer als null ein.</translation>
    </message>
    <message id="DiscardButtonTitle">
        <source>Discard</source>
        <translation>Verwerfen</translation>
    </message>
    <message id="DoNotShowAlertCheckBoxTitle">
        <source>Do not show this message again</source>
        <translation>Diese Meldung nicht mehr anzeigen</translation>
    </message>
    <message id="PNGOptimizationAlertTitle">
        <source>PNG files will be optimized.</source>
        <translation>PNG-Dateien werden optimiert.</translation>
    </message>
    <message id="PNGOptimizationAlertMessage">
        <source>Optimizing PNG files makes them smaller without changing a pixel, but it can take a long time for large images.</source>
        <translation>Das Optimieren macht PNG-Dateien kleiner, ohne ein Pixel zu ändern, kann bei großen Bildern aber lange dauern.</translation>
    </message>
    <message id="CancelTitle">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="ResizeStatusMessage1">
        <source>%1 was converted.</source>
        <translation>%1 wurde umgewandelt.</translation>
    </message>
    <message id="ResizeStatusMessage">
        <source>%1 image%2 converted.</source>
        <translation>%1 Bilder umgewandelt.</translation>
    </message>
    <message id="ResizeFailedMessage1">
        <source>%1 could not be converted.</source>
        <translation>%1 konnte nicht umgewandelt werden.</translation>
    </message>
    <message id="ResizeFailedMessage">
        <source>%1 of %2 images converted, %3 failed.</source>
        <translation>%1 von %2 Bildern umgewandelt, %3 fehlgeschlagen.</translation>
    </message>
    <message id="Resize Completed">
        <source>Conversion completed</source>
        <translation>Umwandlung abgeschlossen</translation>
    </message>
    <message id="ResizeCompletedWithFailures">
        <source>Conversion finished with failures</source>
        <translation>Umwandlung mit Fehlern beendet</translation>
    </message>
    <message id="OpenDestinationTitle">
        <source>Open Destination</source>
        <translation>Zielordner öffnen</translation>
    </message>
    <message id="HelpText">
        <source>Add photos or folders, set the options on the right and press Convert All. Outputs never replace their sources unless you ask for it, and a failed conversion never leaves a half-written file.</source>
        <translation>Fügen Sie Fotos oder Ordner hinzu, stellen Sie rechts die Optionen ein und klicken Sie auf „Alle umwandeln“. Ergebnisse ersetzen ihre Quelldateien nur, wenn Sie es verlangen, und eine fehlgeschlagene Umwandlung hinterlässt nie eine halb geschriebene Datei.</translation>
    </message>
</context>
</TS>
