// Shotcut's description of the frei0r filter zt_raycurtain: listed in the
// filter list once MLT finds frei0r.zt_raycurtain. Property names are the
// plug-in's frei0r parameter names, values in its 0..1 units.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('ZT Raycurtain')
    keywords: qsTr('wipe transition doors round square rays light reveal', 'search keywords for the ZT Raycurtain video filter') + ' zt raycurtain'
    mlt_service: 'frei0r.zt_raycurtain'
    objectName: 'ztRaycurtain'
    qml: 'ui.qml'
    vui: 'vui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['completion', 'direction', 'center x', 'center y', 'intensity']
        parameters: [
            Parameter {
                name: qsTr('Completion')
                property: 'completion'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Direction')
                property: 'direction'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Center X')
                property: 'center x'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Center Y')
                property: 'center y'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Intensity')
                property: 'intensity'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
