// Shotcut's panel for the frei0r filter zt_raycurtain. The plug-in takes
// 0..1 for every number; the panel shows the units people know:
// Completion 0..100 %, Direction 0..360 degrees, Center in % of the frame,
// Intensity 0..400 %. Numbers take keyframes like Shotcut's own filters.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: root

    // property, slider, keyframes button, panel units per plug-in unit, default
    property var animated: [
        ['completion', completionSlider, completionKeyframes, 100, 0],
        ['direction', directionSlider, directionKeyframes, 360, 0],
        ['center x', centerXSlider, centerXKeyframes, 100, 0.5],
        ['center y', centerYSlider, centerYKeyframes, 100, 0.5],
        ['intensity', intensitySlider, intensityKeyframes, 400, 0.25]
    ]
    property var shapes: ['doors', 'round', 'square']
    property var defaultParameters: ['completion', 'direction', 'center x', 'center y', 'intensity', 'shape', 'color from source', 'color', 'reverse', 'background', 'background color']
    property bool blockUpdate: true
    property var startValues: [0, 0, 0.5, 0.5, 0.25]
    property var middleValues: [0, 0, 0.5, 0.5, 0.25]
    property var endValues: [0, 0, 0.5, 0.5, 0.25]

    function getPosition() {
        return Math.max(producer.position - (filter.in - producer.in), 0);
    }

    function initSimpleAnimation() {
        for (var i = 0; i < animated.length; i++) {
            var name = animated[i][0];
            middleValues[i] = filter.getDouble(name, filter.animateIn);
            if (filter.animateIn > 0)
                startValues[i] = filter.getDouble(name, 0);
            if (filter.animateOut > 0)
                endValues[i] = filter.getDouble(name, filter.duration - 1);
        }
    }

    function setControls() {
        var position = getPosition();
        var simple = filter.animateIn <= 0 && filter.animateOut <= 0;
        var editable = position <= 0 || (position >= (filter.animateIn - 1) && position <= (filter.duration - filter.animateOut)) || position >= (filter.duration - 1);
        blockUpdate = true;
        for (var i = 0; i < animated.length; i++) {
            var a = animated[i];
            a[1].value = filter.getDouble(a[0], position) * a[3];
            a[2].checked = simple && filter.keyframeCount(a[0]) > 0;
            a[1].enabled = editable;
        }
        var shape = shapes.indexOf(String(filter.get('shape')).trim().toLowerCase());
        shapeCombo.currentIndex = shape < 0 ? 1 : shape;
        fromSourceCheck.checked = filter.getDouble('color from source') >= 0.5;
        colorPicker.value = filter.get('color');
        reverseCheck.checked = filter.getDouble('reverse') >= 0.5;
        backgroundCheck.checked = filter.getDouble('background') >= 0.5;
        backgroundPicker.value = filter.get('background color');
        blockUpdate = false;
    }

    function updateFilter(i, position) {
        if (blockUpdate)
            return;
        var a = animated[i];
        var value = a[1].value / a[3];
        if (position !== null) {
            if (position <= 0 && filter.animateIn > 0)
                startValues[i] = value;
            else if (position >= filter.duration - 1 && filter.animateOut > 0)
                endValues[i] = value;
            else
                middleValues[i] = value;
        }
        if (filter.animateIn > 0 || filter.animateOut > 0) {
            filter.resetProperty(a[0]);
            a[2].checked = false;
            if (filter.animateIn > 0) {
                filter.set(a[0], startValues[i], 0);
                filter.set(a[0], middleValues[i], filter.animateIn - 1);
            }
            if (filter.animateOut > 0) {
                filter.set(a[0], middleValues[i], filter.duration - filter.animateOut);
                filter.set(a[0], endValues[i], filter.duration - 1);
            }
        } else if (!a[2].checked) {
            filter.resetProperty(a[0]);
            filter.set(a[0], middleValues[i]);
        } else if (position !== null) {
            filter.set(a[0], value, position);
        }
    }

    function toggleKeyframes(i, checked) {
        var a = animated[i];
        var value = a[1].value / a[3];
        if (checked) {
            blockUpdate = true;
            filter.clearSimpleAnimation(a[0]);
            blockUpdate = false;
            filter.set(a[0], value, getPosition());
        } else {
            filter.resetProperty(a[0]);
            filter.set(a[0], value);
        }
    }

    function updateSimpleAnimation() {
        for (var i = 0; i < animated.length; i++)
            updateFilter(i, null);
    }

    width: 400
    height: 380
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < animated.length; i++)
                filter.set(animated[i][0], animated[i][4]);
            filter.set('shape', 'round');
            filter.set('color from source', 0);
            filter.set('color', '#ffffff');
            filter.set('reverse', 0);
            filter.set('background', 0);
            filter.set('background color', '#000000');
            filter.set('duration', '0');
            filter.savePreset(defaultParameters);
            // A new filter runs the wipe 0 -> 100 % over the clip, as a
            // transition does; the two keyframes can be moved or replaced.
            filter.resetProperty('completion');
            filter.set('completion', 0, 0);
            filter.set('completion', 1, filter.duration - 1);
        } else {
            initSimpleAnimation();
        }
        setControls();
    }

    Connections {
        function onChanged() { setControls(); }
        function onInChanged() { updateSimpleAnimation(); }
        function onOutChanged() { updateSimpleAnimation(); }
        function onAnimateInChanged() { updateSimpleAnimation(); }
        function onAnimateOutChanged() { updateSimpleAnimation(); }
        function onPropertyChanged(name) { setControls(); }
        target: filter
    }

    Connections {
        function onPositionChanged() { setControls(); }
        target: producer
    }

    GridLayout {
        columns: 4
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.Preset {
            Layout.columnSpan: 3
            parameters: defaultParameters
            onBeforePresetLoaded: {
                for (var i = 0; i < animated.length; i++)
                    filter.resetProperty(animated[i][0]);
            }
            onPresetSelected: {
                setControls();
                initSimpleAnimation();
            }
        }

        Label {
            text: qsTr('Completion')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: completionSlider
            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(0, getPosition())
        }
        Shotcut.UndoButton {
            onClicked: completionSlider.value = 0
        }
        Shotcut.KeyframesButton {
            id: completionKeyframes
            onToggled: toggleKeyframes(0, checked)
        }

        Label {
            text: qsTr('Shape')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: shapeCombo
            implicitWidth: 180
            model: [qsTr('Doors'), qsTr('Round'), qsTr('Square')]
            onActivated: filter.set('shape', shapes[currentIndex])
        }
        Shotcut.UndoButton {
            Layout.columnSpan: 2
            onClicked: {
                filter.set('shape', 'round');
                shapeCombo.currentIndex = 1;
            }
        }

        Label {
            text: qsTr('Direction')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: directionSlider
            minimumValue: 0
            maximumValue: 360
            decimals: 1
            suffix: qsTr(' °', 'degrees')
            onValueChanged: updateFilter(1, getPosition())
        }
        Shotcut.UndoButton {
            onClicked: directionSlider.value = 0
        }
        Shotcut.KeyframesButton {
            id: directionKeyframes
            onToggled: toggleKeyframes(1, checked)
        }

        Label {
            text: qsTr('Center X')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: centerXSlider
            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(2, getPosition())
        }
        Shotcut.UndoButton {
            onClicked: centerXSlider.value = 50
        }
        Shotcut.KeyframesButton {
            id: centerXKeyframes
            onToggled: toggleKeyframes(2, checked)
        }

        Label {
            text: qsTr('Center Y')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: centerYSlider
            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(3, getPosition())
        }
        Shotcut.UndoButton {
            onClicked: centerYSlider.value = 50
        }
        Shotcut.KeyframesButton {
            id: centerYKeyframes
            onToggled: toggleKeyframes(3, checked)
        }

        Label {
            text: qsTr('Intensity')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: intensitySlider
            minimumValue: 0
            maximumValue: 400
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(4, getPosition())
        }
        Shotcut.UndoButton {
            onClicked: intensitySlider.value = 100
        }
        Shotcut.KeyframesButton {
            id: intensityKeyframes
            onToggled: toggleKeyframes(4, checked)
        }

        Label {
            text: qsTr('Color')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ColorPicker {
            id: colorPicker
            onValueChanged: {
                if (!blockUpdate)
                    filter.set('color', value);
            }
        }
        CheckBox {
            id: fromSourceCheck
            Layout.columnSpan: 2
            text: qsTr('From source')
            onClicked: filter.set('color from source', checked ? 1 : 0)
        }

        Label {
        }
        CheckBox {
            id: reverseCheck
            Layout.columnSpan: 3
            text: qsTr('Reverse transition')
            onClicked: filter.set('reverse', checked ? 1 : 0)
        }

        Label {
            text: qsTr('Removed area')
            Layout.alignment: Qt.AlignRight
        }
        CheckBox {
            id: backgroundCheck
            text: qsTr('Fill with')
            onClicked: filter.set('background', checked ? 1 : 0)
        }
        Shotcut.ColorPicker {
            id: backgroundPicker
            Layout.columnSpan: 2
            onValueChanged: {
                if (!blockUpdate)
                    filter.set('background color', value);
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
