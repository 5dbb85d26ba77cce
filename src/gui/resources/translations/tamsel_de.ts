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
        <source>&lt;h3&gt;Tamsel %1&lt;/h3&gt;&lt;p&gt;Batch conversion of photographs.&lt;/p&gt;&lt;p&gt;Free software under the MIT license.&lt;br&gt;&lt;a href=&quot;%2&quot;&gt;%2&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Made with %3 and Qt %4.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Tamsel %1&lt;/h3&gt;&lt;p&gt;Fotos stapelweise konvertieren.&lt;/p&gt;&lt;p&gt;Freie Software unter der MIT-Lizenz.&lt;br&gt;&lt;a href=&quot;%2&quot;&gt;%2&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Erstellt mit %3 und Qt %4.&lt;/p&gt;</translation>
    </message>
    <message id="overwriteExistinFileConfirmTitle">
        <source>Replace existing files?</source>
        <translation>Vorhandene Dateien ersetzen?</translation>
    </message>
    <message id="overwriteExistinFileConfirmMsg">
        <source>Converted images will replace files of the same name in the destination folder. Replaced files go to the Trash.</source>
        <translation>Konvertierte Bilder ersetzen gleichnamige Dateien im Zielordner. Ersetzte Dateien kommen in den Papierkorb.</translation>
    </message>
    <message id="DiscardButtonTitle1">
        <source>Don’t Replace</source>
        <translation>Nicht ersetzen</translation>
    </message>
    <message id="OkButtonString">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="TotalImageString" numerus="yes">
        <source>%n image(s)</source>
        <translation>
            <numerusform>Bilder: %n</numerusform>
            <numerusform>Bilder: %n</numerusform>
        </translation>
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
        <source>Converting %1 of %2: %3</source>
        <translation>Konvertiere %1 von %2: %3</translation>
    </message>
    <message id="Adding">
        <source>%1 %2</source>
        <translation>%1 %2</translation>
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
        <source>Enter a resolution of at most %1 dots per inch.</source>
        <translation>Geben Sie eine Auflösung von höchstens %1 dpi ein.</translation>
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
    <message id="ResizeStatusMessage" numerus="yes">
        <source>%n image(s) converted.</source>
        <translation>
            <numerusform>%n Bild konvertiert.</numerusform>
            <numerusform>%n Bilder konvertiert.</numerusform>
        </translation>
    </message>
    <message id="ResizeFailedMessage1">
        <source>%1 could not be converted.</source>
        <translation>%1 konnte nicht konvertiert werden.</translation>
    </message>
    <message id="ResizeFailedMessage" numerus="yes">
        <source>%1 of %n image(s) converted, %2 failed.</source>
        <translation>
            <numerusform>%1 von %n Bild konvertiert, %2 fehlgeschlagen.</numerusform>
            <numerusform>%1 von %n Bildern konvertiert, %2 fehlgeschlagen.</numerusform>
        </translation>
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
        <source>Contact &amp;Support</source>
        <translation>&amp;Support kontaktieren</translation>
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
    <message id="ReportFileColumn">
        <source>File</source>
        <translation>Datei</translation>
        <extra-This>is a column of the list of files that could not be converted.</extra-This>
    </message>
    <message id="ReportReasonColumn">
        <source>Reason</source>
        <translation>Grund</translation>
    </message>
    <message id="ImagesFileFilter">
        <source>Images (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
    <message id="AllFilesFileFilter">
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message id="ScaleCenterCrop">
        <source>Center Crop</source>
        <translation>Mitte ausschneiden</translation>
    </message>
    <message id="DestinationMissingMessage">
        <source>The destination folder “%1” is not there. Is its drive attached? It stays remembered; until it is back, each conversion asks for a folder.</source>
        <translation>Der Zielordner „%1“ ist nicht vorhanden. Ist sein Laufwerk angeschlossen? Er bleibt gespeichert; bis er wieder da ist, fragt jede Konvertierung nach einem Ordner.</translation>
    </message>
    <message id="ImageListAccessibleName">
        <source>Images to convert</source>
        <translation>Zu konvertierende Bilder</translation>
    </message>
    <message id="ProportionsAccessibleName">
        <source>Proportions</source>
        <translation>Seitenverhältnis</translation>
    </message>
    <message id="AddingImagesFound" numerus="yes">
        <source>%n image(s) found</source>
        <translation>
            <numerusform>%n Bild gefunden</numerusform>
            <numerusform>%n Bilder gefunden</numerusform>
        </translation>
    </message>
    <message id="AddingInItems" numerus="yes">
        <source>in %n item(s)</source>
        <translation>
            <numerusform>in %n Eintrag</numerusform>
            <numerusform>in %n Einträgen</numerusform>
        </translation>
    </message>
    <message id="AddingSlowFile">
        <source>Still reading %1 …</source>
        <translation>%1 wird noch gelesen …</translation>
    </message>
    <message id="ReasonDamaged">
        <source>Damaged image</source>
        <translation>Beschädigtes Bild</translation>
    </message>
    <message id="ReasonImageTooLarge">
        <source>Image too large</source>
        <translation>Bild zu groß</translation>
    </message>
    <message id="ReasonOutputTooLarge">
        <source>Result too large</source>
        <translation>Ergebnis zu groß</translation>
    </message>
    <message id="ReasonCannotRead">
        <source>Cannot read the file</source>
        <translation>Datei nicht lesbar</translation>
    </message>
    <message id="ReasonCannotConvert">
        <source>Cannot convert</source>
        <translation>Konvertierung nicht möglich</translation>
    </message>
    <message id="ReasonCannotWrite">
        <source>Cannot write the result</source>
        <translation>Ergebnis nicht schreibbar</translation>
    </message>
    <message id="ReasonNoTemporaryFolder">
        <source>No temporary folder</source>
        <translation>Kein temporärer Ordner</translation>
    </message>
    <message id="ReasonInvalidFileName">
        <source>Invalid file name</source>
        <translation>Ungültiger Dateiname</translation>
    </message>
    <message id="ReasonNothingToDraw">
        <source>Nothing to draw</source>
        <translation>Nichts zu zeichnen</translation>
    </message>
    <message id="ReasonInvalidSize">
        <source>Invalid size</source>
        <translation>Ungültige Größe</translation>
    </message>
    <message id="ReasonInvalidPrintSize">
        <source>Invalid print size</source>
        <translation>Ungültige Druckgröße</translation>
    </message>
    <message id="ReasonInvalidResolution">
        <source>Invalid resolution</source>
        <translation>Ungültige Auflösung</translation>
    </message>
    <message id="ReasonResultDoesNotDecode">
        <source>The result does not decode</source>
        <translation>Das Ergebnis lässt sich nicht lesen</translation>
    </message>
    <message id="ReasonExcludedType">
        <source>Type not converted</source>
        <translation>Dateityp wird nicht konvertiert</translation>
    </message>
    <message id="RunBytesSummary">
        <source>Converted: %1</source>
        <translation>Konvertiert: %1</translation>
    </message>
    <message id="PreviewPixels">
        <source>%1 × %2 pixels</source>
        <translation>%1 × %2 Pixel</translation>
    </message>
    <message id="PreviewResolution">
        <source>%1 dpi</source>
        <translation>%1 dpi</translation>
    </message>
    <message id="PreviewBytes">
        <source>%1 (%2 bytes)</source>
        <translation>%1 (%2 Byte)</translation>
    </message>
    <message id="PreviewOriginalButton">
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message id="PreviewOriginalToolTip">
        <source>Shows the image as it is now instead of as it will be written</source>
        <translation>Zeigt das Bild, wie es jetzt ist, statt wie es geschrieben wird</translation>
    </message>
    <message id="PreviewNothingSelected">
        <source>Select an image to see it as it will be written.</source>
        <translation>Wählen Sie ein Bild, um es so zu sehen, wie es geschrieben wird.</translation>
    </message>
    <message id="PreviewOriginalFacts">
        <source>Original: %1</source>
        <translation>Original: %1</translation>
    </message>
    <message id="PreviewResultFacts">
        <source>Result: %1</source>
        <translation>Ergebnis: %1</translation>
    </message>
    <message id="PreviewFailed">
        <source>Cannot be converted: %1</source>
        <translation>Nicht konvertierbar: %1</translation>
    </message>
    <message id="ResultFailed">
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message id="ResultConverted">
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message id="ResultSkipped">
        <source>Skipped</source>
        <translation>Übersprungen</translation>
    </message>
    <message id="ResultFailedToolTip">
        <source>Not converted: %1</source>
        <translation>Nicht konvertiert: %1</translation>
    </message>
    <message id="ResultConvertedToolTip">
        <source>Converted to %1
%2 bytes before, %3 bytes after (%4)</source>
        <translation>Konvertiert nach %1
%2 Byte vorher, %3 Byte nachher (%4)</translation>
    </message>
    <message id="ResultAtQuality">
        <source>%1 at quality %2</source>
        <translation>%1 mit Qualität %2</translation>
    </message>
    <message id="ResultQualityToolTip">
        <source>Quality %1, chosen to keep the file within the largest file size</source>
        <translation>Qualität %1, gewählt, damit die Datei die Größengrenze einhält</translation>
    </message>
    <message id="ResultColumnTitle">
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message id="FailedOnlyCheckBoxTitle">
        <source>Failed only</source>
        <translation>Nur fehlgeschlagene</translation>
    </message>
    <message id="ConvertFailedAgainTitle">
        <source>Convert Failed Again</source>
        <translation>Fehlgeschlagene erneut konvertieren</translation>
    </message>
    <message id="PlanReplaceCount" numerus="yes">
        <source>%n file(s) will be replaced</source>
        <translation>
            <numerusform>%n Datei wird ersetzt</numerusform>
            <numerusform>%n Dateien werden ersetzt</numerusform>
        </translation>
    </message>
    <message id="PlanRenameCount" numerus="yes">
        <source>%n output(s) get numbered names</source>
        <translation>
            <numerusform>%n Ausgabedatei erhält einen nummerierten Namen</numerusform>
            <numerusform>%n Ausgabedateien erhalten nummerierte Namen</numerusform>
        </translation>
    </message>
    <message id="PlanReplaceReason">
        <source>replaces the existing file</source>
        <translation>ersetzt die vorhandene Datei</translation>
    </message>
    <message id="PlanRenameReason">
        <source>%1 is taken</source>
        <translation>%1 ist vergeben</translation>
    </message>
    <message id="PlanSummaryTitle">
        <source>Some outputs are there already.</source>
        <translation>Einige Ausgabedateien gibt es schon.</translation>
    </message>
    <message id="ContinueTitle">
        <source>Continue</source>
        <translation>Fortfahren</translation>
    </message>
    <message id="UndoConfirmTitle">
        <source>Undo the last conversion?</source>
        <translation>Letzte Konvertierung rückgängig machen?</translation>
    </message>
    <message id="UndoConfirmMsg">
        <source>Its outputs are removed unless they changed since, and the files it replaced come back from the Trash.</source>
        <translation>Ihre Ausgabedateien werden entfernt, sofern sie seither nicht geändert wurden, und die ersetzten Dateien kommen aus dem Papierkorb zurück.</translation>
    </message>
    <message id="UndoButtonTitle">
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message id="UndoFailedTitle">
        <source>The conversion cannot be undone.</source>
        <translation>Die Konvertierung lässt sich nicht rückgängig machen.</translation>
    </message>
    <message id="UndoDoneTitle">
        <source>The conversion was undone.</source>
        <translation>Die Konvertierung wurde rückgängig gemacht.</translation>
    </message>
    <message id="UndoPartlyDoneTitle">
        <source>The conversion was partly undone. Undo it again for the rest.</source>
        <translation>Die Konvertierung wurde teilweise rückgängig gemacht. Ein weiteres Rückgängig erledigt den Rest.</translation>
    </message>
    <message id="UndoDoneMsg">
        <source>Removed: %1. Put back: %2.</source>
        <translation>Entfernt: %1. Zurückgelegt: %2.</translation>
    </message>
    <message id="UndoingConversion">
        <source>Undoing the last conversion …</source>
        <translation>Die letzte Konvertierung wird rückgängig gemacht …</translation>
    </message>
    <message id="InvalidFileSizeMsg">
        <source>Enter a file size such as 200K, 1.5M or 300KB, or nothing for no limit.</source>
        <translation>Geben Sie eine Dateigröße wie 200K, 1,5M oder 300KB ein, oder nichts für keine Grenze.</translation>
    </message>
    <message id="InvalidNumberNotationMsg">
        <source>Enter a number in the notation of your language.</source>
        <translation>Geben Sie eine Zahl in der Schreibweise Ihrer Sprache ein.</translation>
    </message>
    <message id="FieldRefusedDescription">
        <source>Not a number in this language&apos;s notation</source>
        <translation>Keine Zahl in der Schreibweise dieser Sprache</translation>
    </message>
    <message id="OutputColourKeep">
        <source>Keep the source’s</source>
        <translation>Wie die Quelle</translation>
    </message>
    <message id="OutputColourSrgb">
        <source>sRGB (for the web)</source>
        <translation>sRGB (fürs Web)</translation>
    </message>
    <message id="NameTemplateLabel">
        <source>&amp;Template:</source>
        <translation>&amp;Vorlage:</translation>
    </message>
    <message id="FolderTemplateLabel">
        <source>Fol&amp;ders:</source>
        <translation>Or&amp;dner:</translation>
    </message>
    <message id="TemplateFieldsButtonName">
        <source>Put a field of the photo in the template</source>
        <translation>Ein Feld des Fotos in die Vorlage einfügen</translation>
    </message>
    <message id="PreviewImageAccessibleName">
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message id="StepperUpAccessibleName">
        <source>Increase</source>
        <translation>Erhöhen</translation>
    </message>
    <message id="StepperDownAccessibleName">
        <source>Decrease</source>
        <translation>Verringern</translation>
    </message>
    <message id="RunCancelledTitle">
        <source>Cancelled after %1 of %2</source>
        <translation>Abgebrochen nach %1 von %2</translation>
    </message>
    <message id="RunCancelledWritten" numerus="yes">
        <source>%n image(s) written</source>
        <translation>
            <numerusform>%n Bild geschrieben</numerusform>
            <numerusform>%n Bilder geschrieben</numerusform>
        </translation>
    </message>
    <message id="RunCancelledFailed" numerus="yes">
        <source>%n image(s) failed</source>
        <translation>
            <numerusform>%n Bild fehlgeschlagen</numerusform>
            <numerusform>%n Bilder fehlgeschlagen</numerusform>
        </translation>
    </message>
    <message id="CameraRawKindUnnamed">
        <source>Camera RAW</source>
        <translation>Kamera-RAW</translation>
    </message>
    <message id="CameraRawKind">
        <source>%1 (camera RAW)</source>
        <translation>%1 (Kamera-RAW)</translation>
    </message>
    <message id="ResultNotUndone">
        <source>Not undone</source>
        <translation>Nicht rückgängig gemacht</translation>
    </message>
    <message id="ResultNotUndoneToolTip">
        <source>The undo left this output: %1</source>
        <translation>Das Rückgängigmachen hat diese Ausgabe gelassen: %1</translation>
    </message>
    <message id="ResolutionUnitAccessibleName">
        <source>%1 in dots per inch</source>
        <translation>%1 in Punkten pro Zoll</translation>
    </message>
    <message id="PlanCreateCount" numerus="yes">
        <source>%n output(s) will be created as the templates name them</source>
        <translation>
            <numerusform>%n Ausgabe wird so angelegt, wie die Vorlagen sie benennen</numerusform>
            <numerusform>%n Ausgaben werden so angelegt, wie die Vorlagen sie benennen</numerusform>
        </translation>
    </message>
    <message id="PlanCreateReason">
        <source>new</source>
        <translation>neu</translation>
    </message>
    <message id="PlanTemplatesTitle">
        <source>The outputs will be named and filed from the photos.</source>
        <translation>Die Ausgaben werden nach den Fotos benannt und abgelegt.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message id="ConvertTitle">
        <source>&amp;Convert</source>
        <translation>&amp;Konvertieren</translation>
    </message>
    <message id="ConvertAllTitle">
        <source>Convert A&amp;ll</source>
        <translation>A&amp;lle konvertieren</translation>
    </message>
    <message id="ResizeBoxTitle">
        <source>Resize</source>
        <translation>Größe ändern</translation>
    </message>
    <message id="PresetLabel">
        <source>Pre&amp;set:</source>
        <translation>&amp;Vorgabe:</translation>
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
        <source>S&amp;cale:</source>
        <translation>S&amp;kalierung:</translation>
    </message>
    <message id="WidthLabel">
        <source>&amp;Width:</source>
        <translation>&amp;Breite:</translation>
    </message>
    <message id="HeightLabel">
        <source>&amp;Height:</source>
        <translation>&amp;Höhe:</translation>
    </message>
    <message id="ResampleImageTitle">
        <source>Resample &amp;image</source>
        <translation>B&amp;ild neu berechnen</translation>
    </message>
    <message id="UpscalingTitle">
        <source>Allow enlar&amp;ging</source>
        <translation>Vergrößern er&amp;lauben</translation>
    </message>
    <message id="SharpenTitle">
        <source>Shar&amp;pen</source>
        <translation>S&amp;chärfen</translation>
    </message>
    <message id="ResolutionLabel">
        <source>Resol&amp;ution</source>
        <translation>A&amp;uflösung</translation>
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
        <source>Save &amp;as:</source>
        <translation>Speichern &amp;als:</translation>
    </message>
    <message id="MaxFileSizeLabel">
        <source>Lar&amp;gest file:</source>
        <translation>&amp;Größte Datei:</translation>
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
        <source>&amp;Quality:</source>
        <translation>&amp;Qualität:</translation>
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
        <source>O&amp;ptimize:</source>
        <translation>O&amp;ptimieren:</translation>
    </message>
    <message id="RenameBoxTitle">
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message id="RenameKeepTitle">
        <source>Keep the na&amp;me</source>
        <translation>Namen be&amp;ibehalten</translation>
    </message>
    <message id="RenameNewTitle">
        <source>Ne&amp;w name</source>
        <translation>Ne&amp;uer Name</translation>
    </message>
    <message id="RenamePrefixSuffixTitle">
        <source>Prefi&amp;x and suffix</source>
        <translation>Präfi&amp;x und Suffix</translation>
    </message>
    <message id="FileNameLabel">
        <source>&amp;Name or prefix:</source>
        <translation>&amp;Name oder Präfix:</translation>
    </message>
    <message id="SuffixLabel">
        <source>Su&amp;ffix:</source>
        <translation>Su&amp;ffix:</translation>
    </message>
    <message id="CounterLabel">
        <source>C&amp;ounter:</source>
        <translation>&amp;Zähler:</translation>
    </message>
    <message id="ZeroPaddingLabel">
        <source>&amp;Leading zeros:</source>
        <translation>&amp;Führende Nullen:</translation>
    </message>
    <message id="StartDigitLabel">
        <source>Sta&amp;rt at:</source>
        <translation>Beginnen b&amp;ei:</translation>
    </message>
    <message id="OptionsBoxTitle">
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message id="AddRecursiveTitle">
        <source>Add su&amp;b-folders</source>
        <translation>Unter&amp;ordner hinzufügen</translation>
    </message>
    <message id="MaintainDirectoryTitle">
        <source>Keep the fol&amp;der structure</source>
        <translation>Ordner&amp;struktur beibehalten</translation>
    </message>
    <message id="OverwriteExistingTitle">
        <source>Replace e&amp;xisting files</source>
        <translation>Vorhandene Dateien erse&amp;tzen</translation>
    </message>
    <message id="PreserveMetadataTitle">
        <source>Keep &amp;metadata</source>
        <translation>&amp;Metadaten beibehalten</translation>
    </message>
    <message id="PreserveCreationDateTitle">
        <source>Keep the crea&amp;tion date</source>
        <translation>Erstellungs&amp;datum beibehalten</translation>
    </message>
    <message id="PreserveModificationDateTitle">
        <source>Keep the modification date t&amp;oo</source>
        <translation>Auch das Änderungsdatum bei&amp;behalten</translation>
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
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message id="RemoveAllTitle">
        <source>Remove &amp;All</source>
        <translation>&amp;Alle entfernen</translation>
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
        <source>&amp;Add Images…</source>
        <translation>Bilder &amp;hinzufügen…</translation>
    </message>
    <message id="AddFolderMenuTitle">
        <source>Add &amp;Folder…</source>
        <translation>&amp;Ordner hinzufügen…</translation>
    </message>
    <message id="ChooseDestinationMenuTitle">
        <source>Choose &amp;Destination…</source>
        <translation>&amp;Zielordner wählen…</translation>
    </message>
    <message id="OpenDestinationMenuTitle">
        <source>&amp;Open Destination</source>
        <translation>Zielordner ö&amp;ffnen</translation>
    </message>
    <message id="QuitMenuTitle">
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message id="SelectAllTitle">
        <source>&amp;Select All</source>
        <translation>Alles a&amp;uswählen</translation>
    </message>
    <message id="ShowInFileManagerTitle">
        <source>Show in File &amp;Manager</source>
        <translation>Im &amp;Dateimanager zeigen</translation>
    </message>
    <message id="PreferencesMenuTitle">
        <source>&amp;Preferences…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
    <message id="HelpMenuItemTitle">
        <source>Tamsel &amp;Help</source>
        <translation>Tamsel-&amp;Hilfe</translation>
    </message>
    <message id="AboutMenuTitle">
        <source>&amp;About Tamsel</source>
        <translation>Ü&amp;ber Tamsel</translation>
    </message>
    <message id="SkipExistingTitle">
        <source>S&amp;kip files already converted</source>
        <translation>Be&amp;reits konvertierte Dateien überspringen</translation>
    </message>
    <message id="UndoConversionMenuTitle">
        <source>&amp;Undo Conversion</source>
        <translation>Konvertierung &amp;rückgängig machen</translation>
    </message>
    <message id="OutputColourLabel">
        <source>Colo&amp;urs:</source>
        <translation>Fa&amp;rben:</translation>
    </message>
    <message id="OutputColourTip">
        <source>Convert to sRGB for the web: wide-gamut pictures (Display P3, Adobe RGB) then look right in every browser and viewer.</source>
        <translation>Für das Web nach sRGB umwandeln: Bilder mit großem Farbraum (Display P3, Adobe RGB) sehen dann in jedem Browser und Betrachter richtig aus.</translation>
    </message>
    <message id="RemoveLocationTitle">
        <source>Leave out the location</source>
        <translation>Ohne Aufnahmeort</translation>
    </message>
    <message id="RemoveLocationTip">
        <source>Keeps the copyright, author, captions, keywords, dates and camera data, but not where the picture was taken: no GPS data, no city, state or country.</source>
        <translation>Behält Copyright, Urheber, Bildunterschriften, Stichwörter, Datumsangaben und Kameradaten, aber nicht, wo das Bild aufgenommen wurde: keine GPS-Daten, keine Stadt, kein Bundesland, kein Land.</translation>
    </message>
    <message id="UnitLabel">
        <source>&amp;Unit:</source>
        <translation>Einhei&amp;t:</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message id="ConversionJobsLabel">
        <source>Images converted at once:</source>
        <translation>Gleichzeitig konvertierte Bilder:</translation>
    </message>
    <message id="ConversionJobsOnePerCore">
        <source>One per core</source>
        <translation>Eines je Prozessorkern</translation>
    </message>
    <message id="DoNotShowAlertCheckBoxTitle1">
        <source>Do not show the message when a conversion is finished</source>
        <translation>Keine Meldung zeigen, wenn eine Konvertierung abgeschlossen ist</translation>
    </message>
    <message id="DoNotShowPNGOptimAlertCheckBoxTitle">
        <source>Do not warn before optimizing PNG files</source>
        <translation>Vor dem Optimieren von PNG-Dateien nicht warnen</translation>
    </message>
    <message id="RawDevelopCheckBoxTitle">
        <source>Always develop camera RAW files (slower: small outputs otherwise use the camera&apos;s preview)</source>
        <translation>Kamera-RAW-Dateien immer entwickeln (langsamer: kleine Ausgaben nehmen sonst die Vorschau der Kamera)</translation>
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
    <message id="CancelTitle">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="ProgressSheetTitle">
        <source>Working</source>
        <translation>In Arbeit</translation>
    </message>
</context>
</TS>
