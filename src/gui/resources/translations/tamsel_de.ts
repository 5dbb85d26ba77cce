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
        <translation>Kein Zähler</translation>
    </message>
    <message id="CounterAfter">
        <source>After the name</source>
        <translation>Nach dem Namen</translation>
    </message>
    <message id="AboutText">
        <source>Tamsel %1: batch conversion of photographs.</source>
        <translation>Tamsel %1: Fotos stapelweise konvertieren.</translation>
    </message>
    <message id="overwriteExistinFileConfirmTitle">
        <source>Replace existing files?</source>
        <translation>Vorhandene Dateien ersetzen?</translation>
    </message>
    <message id="overwriteExistinFileConfirmMsg">
        <source>Converted images will replace files of the same name in the destination folder. Replaced files cannot be recovered.</source>
        <translation>Konvertierte Bilder ersetzen gleichnamige Dateien im Zielordner. Ersetzte Dateien lassen sich nicht wiederherstellen.</translation>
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
    <message id="OpenDestinationDialogTitle">
        <source>Choose the Destination Folder</source>
        <translation>Zielordner wählen</translation>
    </message>
    <message id="OpenFolderDialogButton">
        <source>Choose</source>
        <translation>Auswählen</translation>
    </message>
    <message id="Resizing">
        <source>Converting %1 of %2 %3</source>
        <translation>Konvertiere %1 von %2 %3</translation>
    </message>
    <message id="Adding">
        <source>%1 image%2 found in %3 item%4</source>
        <translation>Gefundene Bilder: %1 (geprüfte Einträge: %3)</translation>
    </message>
    <message id="ResizeButtonTitle">
        <source>Convert</source>
        <translation>Konvertieren</translation>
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
    <message id="ResizeStatusMessage1">
        <source>%1 was converted.</source>
        <translation>%1 wurde konvertiert.</translation>
    </message>
    <message id="ResizeStatusMessage">
        <source>%1 image%2 converted.</source>
        <translation>%1 Bilder konvertiert.</translation>
    </message>
    <message id="ResizeFailedMessage1">
        <source>%1 could not be converted.</source>
        <translation>%1 konnte nicht konvertiert werden.</translation>
    </message>
    <message id="ResizeFailedMessage">
        <source>%1 of %2 images converted, %3 failed.</source>
        <translation>%1 von %2 Bildern konvertiert, %3 fehlgeschlagen.</translation>
    </message>
    <message id="Resize Completed">
        <source>Conversion completed</source>
        <translation>Konvertierung abgeschlossen</translation>
    </message>
    <message id="ResizeCompletedWithFailures">
        <source>Conversion finished with failures</source>
        <translation>Konvertierung mit Fehlern beendet</translation>
    </message>
    <message id="OpenDestinationTitle">
        <source>Open Destination</source>
        <translation>Zielordner öffnen</translation>
    </message>
    <message id="ManualOpenFailedTitle">
        <source>The manual could not be opened.</source>
        <translation>Das Handbuch konnte nicht geöffnet werden.</translation>
    </message>
    <message id="ManualOpenFailedMessage">
        <source>No program to show web pages was found, or the manual could not be written to the cache folder.</source>
        <translation>Es wurde kein Programm zum Anzeigen von Webseiten gefunden, oder das Handbuch konnte nicht in den Cache-Ordner geschrieben werden.</translation>
    </message>
    <message id="FormatAppleIcon">
        <source>Apple icon</source>
        <translation>Apple-Symbol</translation>
    </message>
    <message id="FormatWindowsIcon">
        <source>Windows icon</source>
        <translation>Windows-Symbol</translation>
    </message>
    <message id="FormatXBitmap">
        <source>X bitmap</source>
        <translation>X-Bitmap</translation>
    </message>
    <message id="FormatFax">
        <source>Fax</source>
        <translation>Fax</translation>
    </message>
    <message id="ConversionJobsLabel">
        <source>Images converted at once:</source>
        <translation>Gleichzeitig konvertierte Bilder:</translation>
    </message>
    <message id="ConversionJobsOnePerCore">
        <source>One per core</source>
        <translation>Eines je Prozessorkern</translation>
    </message>
    <message id="FormatTiffNoMetadata">
        <source>TIFF without metadata</source>
        <translation>TIFF ohne Metadaten</translation>
    </message>
    <message id="ScaleFitToWidth">
        <source>Fit to Width</source>
        <translation>An Breite anpassen</translation>
    </message>
    <message id="ScaleFitToHeight">
        <source>Fit to Height</source>
        <translation>An Höhe anpassen</translation>
    </message>
    <message id="ScaleFitToRectangle">
        <source>Fit to Rectangle</source>
        <translation>In Rechteck einpassen</translation>
    </message>
    <message id="ScaleCentreCrop">
        <source>Centre Crop</source>
        <translation>Mittig zuschneiden</translation>
    </message>
    <message id="ScaleStretchToFill">
        <source>Stretch to Fill Rectangle</source>
        <translation>Auf Rechteck strecken</translation>
    </message>
    <message id="ScaleFillRectangle">
        <source>Fill Rectangle</source>
        <translation>Rechteck füllen</translation>
    </message>
    <message id="ScaleFillAndCrop">
        <source>Fill and Crop</source>
        <translation>Füllen und zuschneiden</translation>
    </message>
    <message id="UnitPercent">
        <source>Percent</source>
        <translation>Prozent</translation>
    </message>
    <message id="UnitPixels">
        <source>Pixels</source>
        <translation>Pixel</translation>
    </message>
    <message id="UnitInches">
        <source>Inches</source>
        <translation>Zoll</translation>
    </message>
    <message id="UnitCentimeters">
        <source>Centimeters</source>
        <translation>Zentimeter</translation>
    </message>
    <message id="UnitMillimeters">
        <source>Millimeters</source>
        <translation>Millimeter</translation>
    </message>
    <message id="UnitPoints">
        <source>Points</source>
        <translation>Punkt</translation>
    </message>
    <message id="ContactSupportMenuTitle">
        <source>Contact Support</source>
        <translation>Support kontaktieren</translation>
    </message>
    <message id="Type new filename">
        <source>Type new filename</source>
        <translation>Neuen Dateinamen eingeben</translation>
    </message>
    <message id="Add prefix to filename">
        <source>Add prefix to filename</source>
        <translation>Präfix vor dem Dateinamen</translation>
    </message>
    <message id="Add suffix to filename">
        <source>Add suffix to filename</source>
        <translation>Suffix nach dem Dateinamen</translation>
    </message>
    <message id="RenameOptionTitle">
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message id="RenameOptionTitleFormat">
        <source> (example: %1)</source>
        <translation> (Beispiel: %1)</translation>
    </message>
    <message id="AutoPlaceholder">
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message id="ProportionsKeptToolTip">
        <source>The proportions are kept</source>
        <translation>Die Proportionen bleiben erhalten</translation>
    </message>
    <message id="ProportionsFreeToolTip">
        <source>The proportions may change</source>
        <translation>Die Proportionen können sich ändern</translation>
    </message>
    <message id="JPEGImageQuality">
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message id="EmptyPresetAlertTitle">
        <source>Enter a name for the preset.</source>
        <translation>Geben Sie einen Namen für die Vorgabe ein.</translation>
    </message>
    <message id="DefaultPresetAlertTitle">
        <source>“%1” is the name of a built-in size. Choose another name.</source>
        <translation>„%1“ ist der Name einer eingebauten Größe. Wählen Sie einen anderen Namen.</translation>
    </message>
    <message id="PresetExistAlertMsg">
        <source>A preset named “%1” already exists. Do you want to replace it?</source>
        <translation>Eine Vorgabe namens „%1“ gibt es bereits. Möchten Sie sie ersetzen?</translation>
    </message>
    <message id="ReplaceButtonTitle">
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message id="NoTitle">
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message id="PresetWriteFailedTitle">
        <source>The presets could not be saved.</source>
        <translation>Die Vorgaben konnten nicht gespeichert werden.</translation>
    </message>
    <message id="PresetNotExistAlertMsg">
        <source>There is no preset named “%1”.</source>
        <translation>Es gibt keine Vorgabe namens „%1“.</translation>
    </message>
    <message id="RemoveExistPresetAlertMsg">
        <source>Do you want to remove the preset “%1”?</source>
        <translation>Möchten Sie die Vorgabe „%1“ entfernen?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message id="ConvertTitle">
        <source>Convert</source>
        <translation>Konvertieren</translation>
    </message>
    <message id="ConvertAllTitle">
        <source>Convert All</source>
        <translation>Alle konvertieren</translation>
    </message>
    <message id="ResizeBoxTitle">
        <source>Resize</source>
        <translation>Größe ändern</translation>
    </message>
    <message id="PresetLabel">
        <source>Preset:</source>
        <translation>Vorgabe:</translation>
    </message>
    <message id="SaveAsPresetButtonTitle">
        <source>Save…</source>
        <translation>Speichern…</translation>
    </message>
    <message id="SavePresetToolTip">
        <source>Save these resize settings as a preset</source>
        <translation>Diese Größeneinstellungen als Vorgabe speichern</translation>
    </message>
    <message id="ScaleLabel">
        <source>Scale:</source>
        <translation>Skalierung:</translation>
    </message>
    <message id="WidthLabel">
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message id="HeightLabel">
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message id="ResampleImageTitle">
        <source>Resample image</source>
        <translation>Bild neu berechnen</translation>
    </message>
    <message id="UpscalingTitle">
        <source>Allow enlarging</source>
        <translation>Vergrößern erlauben</translation>
    </message>
    <message id="SharpenTitle">
        <source>Sharpen</source>
        <translation>Schärfen</translation>
    </message>
    <message id="ResolutionLabel">
        <source>Resolution:</source>
        <translation>Auflösung:</translation>
    </message>
    <message id="ResolutionUnitLabel">
        <source>dpi</source>
        <translation>dpi</translation>
    </message>
    <message id="FormatBoxTitle">
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message id="OutputTypeLabel">
        <source>Save as:</source>
        <translation>Speichern als:</translation>
    </message>
    <message id="MaxFileSizeLabel">
        <source>Largest file:</source>
        <translation>Größte Datei:</translation>
    </message>
    <message id="MaxFileSizePlaceholder">
        <source>no limit (e.g. 200K)</source>
        <translation>keine Grenze (z. B. 200K)</translation>
    </message>
    <message id="MaxFileSizeTip">
        <source>Lossy formats get the highest quality whose file fits; other files larger than this fail. K and M count 1024.</source>
        <translation>Verlustbehaftete Formate erhalten die höchste Qualität, deren Datei passt; andere Dateien über dieser Größe schlagen fehl. K und M zählen 1024.</translation>
    </message>
    <message id="QualityLabel">
        <source>Quality:</source>
        <translation>Qualität:</translation>
    </message>
    <message id="QualityLowLabel">
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message id="QualityMediumLabel">
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message id="QualityBestLabel">
        <source>Best</source>
        <translation>Höchste</translation>
    </message>
    <message id="OptimizationLabel">
        <source>Optimize:</source>
        <translation>Optimieren:</translation>
    </message>
    <message id="RenameBoxTitle">
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message id="RenameKeepTitle">
        <source>Keep the name</source>
        <translation>Namen beibehalten</translation>
    </message>
    <message id="RenameNewTitle">
        <source>New name</source>
        <translation>Neuer Name</translation>
    </message>
    <message id="RenamePrefixSuffixTitle">
        <source>Prefix and suffix</source>
        <translation>Präfix und Suffix</translation>
    </message>
    <message id="FileNameLabel">
        <source>Name or prefix:</source>
        <translation>Name oder Präfix:</translation>
    </message>
    <message id="SuffixLabel">
        <source>Suffix:</source>
        <translation>Suffix:</translation>
    </message>
    <message id="CounterLabel">
        <source>Counter:</source>
        <translation>Zähler:</translation>
    </message>
    <message id="ZeroPaddingLabel">
        <source>Leading zeros:</source>
        <translation>Führende Nullen:</translation>
    </message>
    <message id="StartDigitLabel">
        <source>Start at:</source>
        <translation>Beginnen bei:</translation>
    </message>
    <message id="OptionsBoxTitle">
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message id="AddRecursiveTitle">
        <source>Add sub-folders</source>
        <translation>Unterordner hinzufügen</translation>
    </message>
    <message id="MaintainDirectoryTitle">
        <source>Keep the folder structure</source>
        <translation>Ordnerstruktur beibehalten</translation>
    </message>
    <message id="OverwriteExistingTitle">
        <source>Replace existing files</source>
        <translation>Vorhandene Dateien ersetzen</translation>
    </message>
    <message id="PreserveMetadataTitle">
        <source>Keep metadata</source>
        <translation>Metadaten beibehalten</translation>
    </message>
    <message id="PreserveCreationDateTitle">
        <source>Keep the creation date</source>
        <translation>Erstellungsdatum beibehalten</translation>
    </message>
    <message id="PreserveModificationDateTitle">
        <source>Keep the modification date too</source>
        <translation>Auch das Änderungsdatum beibehalten</translation>
    </message>
    <message id="FileMenuTitle">
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message id="EditMenuTitle">
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message id="HelpMenuTitle">
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message id="ToolbarTitle">
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message id="AddToolbarTitle">
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message id="RemoveTitle">
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message id="RemoveAllTitle">
        <source>Remove All</source>
        <translation>Alle entfernen</translation>
    </message>
    <message id="PreferencesToolbarTitle">
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message id="RatingToolbarTitle">
        <source>Rating</source>
        <translation>Bewerten</translation>
    </message>
    <message id="HelpToolbarTitle">
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message id="AddImagesMenuTitle">
        <source>Add Images…</source>
        <translation>Bilder hinzufügen…</translation>
    </message>
    <message id="AddFolderMenuTitle">
        <source>Add Folder…</source>
        <translation>Ordner hinzufügen…</translation>
    </message>
    <message id="ChooseDestinationMenuTitle">
        <source>Choose Destination…</source>
        <translation>Zielordner wählen…</translation>
    </message>
    <message id="OpenDestinationMenuTitle">
        <source>Open Destination</source>
        <translation>Zielordner öffnen</translation>
    </message>
    <message id="QuitMenuTitle">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="SelectAllTitle">
        <source>Select All</source>
        <translation>Alles auswählen</translation>
    </message>
    <message id="ShowInFileManagerTitle">
        <source>Show in File Manager</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
    <message id="PreferencesMenuTitle">
        <source>Preferences…</source>
        <translation>Einstellungen…</translation>
    </message>
    <message id="HelpMenuItemTitle">
        <source>Tamsel Help</source>
        <translation>Tamsel-Hilfe</translation>
    </message>
    <message id="AboutMenuTitle">
        <source>About Tamsel</source>
        <translation>Über Tamsel</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message id="DoNotShowAlertCheckBoxTitle1">
        <source>Do not show the message when a conversion is finished</source>
        <translation>Keine Meldung zeigen, wenn eine Konvertierung abgeschlossen ist</translation>
    </message>
    <message id="DoNotShowPNGOptimAlertCheckBoxTitle">
        <source>Do not warn before optimizing PNG files</source>
        <translation>Vor dem Optimieren von PNG-Dateien nicht warnen</translation>
    </message>
    <message id="PreferencesDialogTitle">
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message id="DestinationBoxTitle">
        <source>Destination folder (drop a folder here)</source>
        <translation>Zielordner (Ordner hierher ziehen)</translation>
    </message>
    <message id="NoDestinationPlaceholder">
        <source>No folder chosen</source>
        <translation>Kein Ordner gewählt</translation>
    </message>
    <message id="ChooseDestinationButtonTitle">
        <source>Choose…</source>
        <translation>Wählen…</translation>
    </message>
    <message id="OpenDestinationButtonTitle">
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message id="UseAsDestinationFolderTitle">
        <source>Always convert into this folder</source>
        <translation>Immer in diesen Ordner konvertieren</translation>
    </message>
</context>
<context>
    <name>PresetDialog</name>
    <message id="CancelTitle">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="PresetDialogTitle">
        <source>Resize Presets</source>
        <translation>Größenvorgaben</translation>
    </message>
    <message id="PresetNameLabel">
        <source>Preset name:</source>
        <translation>Name der Vorgabe:</translation>
    </message>
    <message id="RemoveButtonTitle">
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message id="SavePresetButtonTitle">
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>ProgressSheet</name>
    <message id="ProgressSheetTitle">
        <source>Working</source>
        <translation>In Arbeit</translation>
    </message>
</context>
</TS>
