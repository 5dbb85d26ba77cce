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
        <source>Tamsel %1: batch conversion of photographs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="overwriteExistinFileConfirmTitle">
        <source>Replace existing files?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="overwriteExistinFileConfirmMsg">
        <source>Converted images will replace files of the same name in the destination folder. Replaced files cannot be recovered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DiscardButtonTitle1">
        <source>Don’t Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="TotalImageString">
        <source>%1 image%2</source>
        <translation type="unfinished"></translation>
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
    <message id="DoNotShowAlertCheckBoxTitle1">
        <source>Do not show this message again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="DoNotShowPNGOptimAlertCheckBoxTitle">
        <source>Do not warn before optimizing PNG files</source>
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
        <source>Converting %1 of %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Adding">
        <source>%1 image%2 found in %3 item%4</source>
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
        <source>Enter a resolution of at most 3000 dots per inch.</source>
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
    <message id="CancelTitle">
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeStatusMessage1">
        <source>%1 was converted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeStatusMessage">
        <source>%1 image%2 converted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeFailedMessage1">
        <source>%1 could not be converted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ResizeFailedMessage">
        <source>%1 of %2 images converted, %3 failed.</source>
        <translation type="unfinished"></translation>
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
        <source>Contact Support</source>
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
</TS>
