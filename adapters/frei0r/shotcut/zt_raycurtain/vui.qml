// Shotcut's on-picture control for the frei0r filter zt_raycurtain: the
// centre the rays start from, a cross-hair dragged on the video. It writes
// the same 'center x' and 'center y' (0..1 of the frame) as the panel's
// sliders: at the playhead when the centre has keyframes, as one value
// otherwise. While the filter's simple animate in/out is on, the panel owns
// the centre and the cross-hair only shows it.
import QtQuick 2.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.VuiBase {
    id: vui

    property real zoom: (video.zoom > 0) ? video.zoom : 1
    property real centerX: 0.5
    property real centerY: 0.5
    property bool dragging: false

    function getPosition() {
        return Math.max(producer.position - (filter.in - producer.in), 0);
    }

    function keyframed() {
        return filter.keyframeCount('center x') > 0 || filter.keyframeCount('center y') > 0;
    }

    function editable() {
        return keyframed() || (filter.animateIn <= 0 && filter.animateOut <= 0);
    }

    function readCenter() {
        if (dragging)
            return;
        var position = getPosition();
        centerX = filter.getDouble('center x', position);
        centerY = filter.getDouble('center y', position);
    }

    function writeCenter(x, y) {
        x = Math.min(Math.max(x, 0), 1);
        y = Math.min(Math.max(y, 0), 1);
        centerX = x;
        centerY = y;
        if (keyframed()) {
            var position = getPosition();
            filter.set('center x', x, position);
            filter.set('center y', y, position);
        } else {
            filter.resetProperty('center x');
            filter.resetProperty('center y');
            filter.set('center x', x);
            filter.set('center y', y);
        }
    }

    Component.onCompleted: {
        application.showStatusMessage(qsTr('Drag the cross-hair to move the centre of the rays'));
        readCenter();
    }

    Flickable {
        anchors.fill: parent
        interactive: false
        clip: true
        contentWidth: video.rect.width * zoom
        contentHeight: video.rect.height * zoom
        contentX: video.offset.x
        contentY: video.offset.y

        Item {
            id: videoItem

            x: video.rect.x
            y: video.rect.y
            width: video.rect.width
            height: video.rect.height
            scale: zoom

            Item {
                id: handle

                property real size: Math.max(Math.round(28 / zoom), 12)
                property real line: Math.max(Math.round(2 / zoom), 1)

                width: size
                height: size
                x: vui.centerX * videoItem.width - size / 2
                y: vui.centerY * videoItem.height - size / 2
                opacity: vui.editable() ? 1 : 0.5

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.size
                    height: parent.line * 3
                    color: 'black'
                    opacity: 0.5
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.line * 3
                    height: parent.size
                    color: 'black'
                    opacity: 0.5
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.size
                    height: parent.line
                    color: 'white'
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.line
                    height: parent.size
                    color: 'white'
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: parent.size / 2
                    height: width
                    radius: width / 2
                    color: 'transparent'
                    border.color: 'white'
                    border.width: parent.line
                }

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -handle.size / 2
                    enabled: vui.editable()
                    cursorShape: Qt.SizeAllCursor
                    onPressed: vui.dragging = true
                    onReleased: vui.dragging = false
                    onPositionChanged: {
                        var p = mapToItem(videoItem, mouse.x, mouse.y);
                        vui.writeCenter(p.x / videoItem.width, p.y / videoItem.height);
                    }
                }
            }
        }
    }

    Connections {
        function onChanged() {
            vui.readCenter();
            videoItem.enabled = filter.get('disable') !== '1';
        }

        function onPropertyChanged(name) {
            vui.readCenter();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            vui.readCenter();
        }

        target: producer
    }
}
