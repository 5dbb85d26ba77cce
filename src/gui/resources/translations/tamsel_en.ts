<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name></name>
    <message id="ImageURLColumnTitle">
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SizeColumnTitle">
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="KeepOriginalFormat">
        <source>Keep the format</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CustomPresetTitle">
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptimizeNone">
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptimizeJpeg">
        <source>JPEG (jpegoptim)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptimizePng">
        <source>PNG (pngcrush)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptimizeBoth">
        <source>JPEG and PNG</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CounterBefore">
        <source>Before the name</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CounterNone">
        <source>No counter</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CounterAfter">
        <source>After the name</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AboutText">
        <source>&lt;h3&gt;Tamsel %1&lt;/h3&gt;&lt;p&gt;Batch conversion of photographs.&lt;/p&gt;&lt;p&gt;Free software under the MIT license.&lt;br&gt;&lt;a href=&quot;%2&quot;&gt;%2&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Made with %3 and Qt %4.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="overwriteExistinFileConfirmTitle">
        <source>Replace existing files?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="overwriteExistinFileConfirmMsg">
        <source>Converted images will replace files of the same name in the destination folder. Replaced files go to the Trash.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DiscardButtonTitle1">
        <source>Don’t Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="TotalImageString" numerus="yes">
        <source>%n image(s)</source>
        <translation>
            <numerusform>%n image</numerusform>
            <numerusform>%n images</numerusform>
        </translation>
    </message>
    <message id="OpenFolderDialogTitle">
        <source>Add a Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDialogButton">
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDialogTitle">
        <source>Add Images</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDestinationDialogTitle">
        <source>Choose the Destination Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenFolderDialogButton">
        <source>Choose</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Resizing">
        <source>Converting %1 of %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Adding">
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeButtonTitle">
        <source>Convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidResolutionValueTitle">
        <source>The resolution %1 is too high.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidResolutionValueMsg">
        <source>Enter a resolution of at most %1 dots per inch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidValueTitle">
        <source>“%1” is not a valid size.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidValueMsg">
        <source>Enter a number greater than zero.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OkButtonString">
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DiscardButtonTitle">
        <source>Discard</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DoNotShowAlertCheckBoxTitle">
        <source>Do not show this message again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PNGOptimizationAlertTitle">
        <source>PNG files will be optimized.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PNGOptimizationAlertMessage">
        <source>Optimizing PNG files makes them smaller without changing a pixel, but it can take a long time for large images.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeStatusMessage1">
        <source>%1 was converted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeStatusMessage" numerus="yes">
        <source>%n image(s) converted.</source>
        <translation>
            <numerusform>%n image converted.</numerusform>
            <numerusform>%n images converted.</numerusform>
        </translation>
    </message>
    <message id="ResizeFailedMessage1">
        <source>%1 could not be converted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeFailedMessage" numerus="yes">
        <source>%1 of %n image(s) converted, %2 failed.</source>
        <translation>
            <numerusform>%1 of %n image converted, %2 failed.</numerusform>
            <numerusform>%1 of %n images converted, %2 failed.</numerusform>
        </translation>
    </message>
    <message id="Resize Completed">
        <source>Conversion completed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeCompletedWithFailures">
        <source>Conversion finished with failures</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDestinationTitle">
        <source>Open Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ContactSupportMenuTitle">
        <source>Contact &amp;Support</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Type new filename">
        <source>Type new filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Add prefix to filename">
        <source>Add prefix to filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Add suffix to filename">
        <source>Add suffix to filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenameOptionTitle">
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenameOptionTitleFormat">
        <source> (example: %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ManualOpenFailedTitle">
        <source>The manual could not be opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ManualOpenFailedMessage">
        <source>No program to show web pages was found, or the manual could not be written to the cache folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AutoPlaceholder">
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ProportionsKeptToolTip">
        <source>The proportions are kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ProportionsFreeToolTip">
        <source>The proportions may change</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="JPEGImageQuality">
        <source>%1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="EmptyPresetAlertTitle">
        <source>Enter a name for the preset.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DefaultPresetAlertTitle">
        <source>“%1” is the name of a built-in size. Choose another name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PresetExistAlertMsg">
        <source>A preset named “%1” already exists. Do you want to replace it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReplaceButtonTitle">
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="NoTitle">
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PresetWriteFailedTitle">
        <source>The presets could not be saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PresetNotExistAlertMsg">
        <source>There is no preset named “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveExistPresetAlertMsg">
        <source>Do you want to remove the preset “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatAppleIcon">
        <source>Apple icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatWindowsIcon">
        <source>Windows icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatXBitmap">
        <source>X bitmap</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatFax">
        <source>Fax</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatTiffNoMetadata">
        <source>TIFF without metadata</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleFitToWidth">
        <source>Fit to Width</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleFitToHeight">
        <source>Fit to Height</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleFitToRectangle">
        <source>Fit to Rectangle</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleStretchToFill">
        <source>Stretch to Fill Rectangle</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleFillRectangle">
        <source>Fill Rectangle</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleFillAndCrop">
        <source>Fill and Crop</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitPercent">
        <source>Percent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitPixels">
        <source>Pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitInches">
        <source>Inches</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitCentimeters">
        <source>Centimeters</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitMillimeters">
        <source>Millimeters</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitPoints">
        <source>Points</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReportFileColumn">
        <source>File</source>
        <translation type="unfinished"></translation>
        <extra-This>is a column of the list of files that could not be converted.</extra-This>
    </message>
    <message id="ReportReasonColumn">
        <source>Reason</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ImagesFileFilter">
        <source>Images (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AllFilesFileFilter">
        <source>All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleCenterCrop">
        <source>Center Crop</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DestinationMissingMessage">
        <source>The destination folder “%1” is not there. Is its drive attached? It stays remembered; until it is back, each conversion asks for a folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ImageListAccessibleName">
        <source>Images to convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ProportionsAccessibleName">
        <source>Proportions</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AddingImagesFound" numerus="yes">
        <source>%n image(s) found</source>
        <translation>
            <numerusform>%n image found</numerusform>
            <numerusform>%n images found</numerusform>
        </translation>
    </message>
    <message id="AddingInItems" numerus="yes">
        <source>in %n item(s)</source>
        <translation>
            <numerusform>in %n item</numerusform>
            <numerusform>in %n items</numerusform>
        </translation>
    </message>
    <message id="AddingSlowFile">
        <source>Still reading %1 …</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonDamaged">
        <source>Damaged image</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonImageTooLarge">
        <source>Image too large</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonOutputTooLarge">
        <source>Result too large</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonCannotRead">
        <source>Cannot read the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonCannotConvert">
        <source>Cannot convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonCannotWrite">
        <source>Cannot write the result</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonNoTemporaryFolder">
        <source>No temporary folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonInvalidFileName">
        <source>Invalid file name</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonNothingToDraw">
        <source>Nothing to draw</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonInvalidSize">
        <source>Invalid size</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonInvalidPrintSize">
        <source>Invalid print size</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonInvalidResolution">
        <source>Invalid resolution</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonResultDoesNotDecode">
        <source>The result does not decode</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ReasonExcludedType">
        <source>Type not converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RunBytesSummary">
        <source>Converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewPixels">
        <source>%1 × %2 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewResolution">
        <source>%1 dpi</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewBytes">
        <source>%1 (%2 bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewOriginalButton">
        <source>Original</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewOriginalToolTip">
        <source>Shows the image as it is now instead of as it will be written</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewNothingSelected">
        <source>Select an image to see it as it will be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewOriginalFacts">
        <source>Original: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewResultFacts">
        <source>Result: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewFailed">
        <source>Cannot be converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultFailed">
        <source>Failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultConverted">
        <source>%1 · %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultSkipped">
        <source>Skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultFailedToolTip">
        <source>Not converted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultConvertedToolTip">
        <source>Converted to %1
%2 bytes before, %3 bytes after (%4)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultAtQuality">
        <source>%1 at quality %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultQualityToolTip">
        <source>Quality %1, chosen to keep the file within the largest file size</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultColumnTitle">
        <source>Result</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FailedOnlyCheckBoxTitle">
        <source>Failed only</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ConvertFailedAgainTitle">
        <source>Convert Failed Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PlanReplaceCount" numerus="yes">
        <source>%n file(s) will be replaced</source>
        <translation>
            <numerusform>%n file will be replaced</numerusform>
            <numerusform>%n files will be replaced</numerusform>
        </translation>
    </message>
    <message id="PlanRenameCount" numerus="yes">
        <source>%n output(s) get numbered names</source>
        <translation>
            <numerusform>%n output gets a numbered name</numerusform>
            <numerusform>%n outputs get numbered names</numerusform>
        </translation>
    </message>
    <message id="PlanReplaceReason">
        <source>replaces the existing file</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PlanRenameReason">
        <source>%1 is taken</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PlanSummaryTitle">
        <source>Some outputs are there already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ContinueTitle">
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoConfirmTitle">
        <source>Undo the last conversion?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoConfirmMsg">
        <source>Its outputs are removed unless they changed since, and the files it replaced come back from the Trash.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoButtonTitle">
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoFailedTitle">
        <source>The conversion cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoDoneTitle">
        <source>The conversion was undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoPartlyDoneTitle">
        <source>The conversion was partly undone. Undo it again for the rest.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoDoneMsg">
        <source>Removed: %1. Put back: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoingConversion">
        <source>Undoing the last conversion …</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidFileSizeMsg">
        <source>Enter a file size such as 200K, 1.5M or 300KB, or nothing for no limit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="InvalidNumberNotationMsg">
        <source>Enter a number in the notation of your language.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FieldRefusedDescription">
        <source>Not a number in this language&apos;s notation</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OutputColourKeep">
        <source>Keep the source’s</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OutputColourSrgb">
        <source>sRGB (for the web)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="NameTemplateLabel">
        <source>&amp;Template:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FolderTemplateLabel">
        <source>Fol&amp;ders:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="TemplateFieldsButtonName">
        <source>Put a field of the photo in the template</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreviewImageAccessibleName">
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="StepperUpAccessibleName">
        <source>Increase</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="StepperDownAccessibleName">
        <source>Decrease</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RunCancelledTitle">
        <source>Cancelled after %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RunCancelledWritten" numerus="yes">
        <source>%n image(s) written</source>
        <translation>
            <numerusform>%n image written</numerusform>
            <numerusform>%n images written</numerusform>
        </translation>
    </message>
    <message id="RunCancelledFailed" numerus="yes">
        <source>%n image(s) failed</source>
        <translation>
            <numerusform>%n image failed</numerusform>
            <numerusform>%n images failed</numerusform>
        </translation>
    </message>
    <message id="CameraRawKindUnnamed">
        <source>Camera RAW</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CameraRawKind">
        <source>%1 (camera RAW)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultNotUndone">
        <source>Not undone</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResultNotUndoneToolTip">
        <source>The undo left this output: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResolutionUnitAccessibleName">
        <source>%1 in dots per inch</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PlanCreateCount" numerus="yes">
        <source>%n output(s) will be created as the templates name them</source>
        <translation>
            <numerusform>%n output will be created as the templates name them</numerusform>
            <numerusform>%n outputs will be created as the templates name them</numerusform>
        </translation>
    </message>
    <message id="PlanCreateReason">
        <source>new</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PlanTemplatesTitle">
        <source>The outputs will be named and filed from the photos.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message id="ConvertTitle">
        <source>&amp;Convert</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ConvertAllTitle">
        <source>Convert A&amp;ll</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeBoxTitle">
        <source>Resize</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PresetLabel">
        <source>Pre&amp;set:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SaveAsPresetButtonTitle">
        <source>Save…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SavePresetToolTip">
        <source>Save these resize settings as a preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ScaleLabel">
        <source>S&amp;cale:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="WidthLabel">
        <source>&amp;Width:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="HeightLabel">
        <source>&amp;Height:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResampleImageTitle">
        <source>Resample &amp;image</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UpscalingTitle">
        <source>Allow enlar&amp;ging</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SharpenTitle">
        <source>Shar&amp;pen</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResolutionLabel">
        <source>Resol&amp;ution</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResolutionUnitLabel">
        <source>dpi</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FormatBoxTitle">
        <source>Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OutputTypeLabel">
        <source>Save &amp;as:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="MaxFileSizeLabel">
        <source>Lar&amp;gest file:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="MaxFileSizePlaceholder">
        <source>no limit (e.g. 200K)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="MaxFileSizeTip">
        <source>Lossy formats get the highest quality whose file fits; other files larger than this fail. K and M count 1024.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="QualityLabel">
        <source>&amp;Quality:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="QualityLowLabel">
        <source>Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="QualityMediumLabel">
        <source>Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="QualityBestLabel">
        <source>Best</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptimizationLabel">
        <source>O&amp;ptimize:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenameBoxTitle">
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenameKeepTitle">
        <source>Keep the na&amp;me</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenameNewTitle">
        <source>Ne&amp;w name</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RenamePrefixSuffixTitle">
        <source>Prefi&amp;x and suffix</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FileNameLabel">
        <source>&amp;Name or prefix:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SuffixLabel">
        <source>Su&amp;ffix:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="CounterLabel">
        <source>C&amp;ounter:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ZeroPaddingLabel">
        <source>&amp;Leading zeros:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="StartDigitLabel">
        <source>Sta&amp;rt at:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OptionsBoxTitle">
        <source>Options</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AddRecursiveTitle">
        <source>Add su&amp;b-folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="MaintainDirectoryTitle">
        <source>Keep the fol&amp;der structure</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OverwriteExistingTitle">
        <source>Replace e&amp;xisting files</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreserveMetadataTitle">
        <source>Keep &amp;metadata</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreserveCreationDateTitle">
        <source>Keep the crea&amp;tion date</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreserveModificationDateTitle">
        <source>Keep the modification date t&amp;oo</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="FileMenuTitle">
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="EditMenuTitle">
        <source>&amp;Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="HelpMenuTitle">
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ToolbarTitle">
        <source>Toolbar</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AddToolbarTitle">
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveTitle">
        <source>&amp;Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveAllTitle">
        <source>Remove &amp;All</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreferencesToolbarTitle">
        <source>Preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RatingToolbarTitle">
        <source>Rating</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="HelpToolbarTitle">
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AddImagesMenuTitle">
        <source>&amp;Add Images…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AddFolderMenuTitle">
        <source>Add &amp;Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ChooseDestinationMenuTitle">
        <source>Choose &amp;Destination…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDestinationMenuTitle">
        <source>&amp;Open Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="QuitMenuTitle">
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SelectAllTitle">
        <source>&amp;Select All</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ShowInFileManagerTitle">
        <source>Show in File &amp;Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreferencesMenuTitle">
        <source>&amp;Preferences…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="HelpMenuItemTitle">
        <source>Tamsel &amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="AboutMenuTitle">
        <source>&amp;About Tamsel</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SkipExistingTitle">
        <source>S&amp;kip files already converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UndoConversionMenuTitle">
        <source>&amp;Undo Conversion</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OutputColourLabel">
        <source>Colo&amp;urs:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OutputColourTip">
        <source>Convert to sRGB for the web: wide-gamut pictures (Display P3, Adobe RGB) then look right in every browser and viewer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveLocationTitle">
        <source>Leave out the location</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveLocationTip">
        <source>Keeps the copyright, author, captions, keywords, dates and camera data, but not where the picture was taken: no GPS data, no city, state or country.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UnitLabel">
        <source>&amp;Unit:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message id="ConversionJobsLabel">
        <source>Images converted at once:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ConversionJobsOnePerCore">
        <source>One per core</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DoNotShowAlertCheckBoxTitle1">
        <source>Do not show the message when a conversion is finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DoNotShowPNGOptimAlertCheckBoxTitle">
        <source>Do not warn before optimizing PNG files</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RawDevelopCheckBoxTitle">
        <source>Always develop camera RAW files (slower: small outputs otherwise use the camera&apos;s preview)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PreferencesDialogTitle">
        <source>Preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DestinationBoxTitle">
        <source>Destination folder (drop a folder here)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="NoDestinationPlaceholder">
        <source>No folder chosen</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ChooseDestinationButtonTitle">
        <source>Choose…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="OpenDestinationButtonTitle">
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="UseAsDestinationFolderTitle">
        <source>Always convert into this folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PresetDialog</name>
    <message id="PresetDialogTitle">
        <source>Resize Presets</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="PresetNameLabel">
        <source>Preset name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="SavePresetButtonTitle">
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="RemoveButtonTitle">
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProgressSheet</name>
    <message id="CancelTitle">
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ProgressSheetTitle">
        <source>Working</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
