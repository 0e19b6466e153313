import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Tavelin.Ui

// The navigator and overlays of the application: the home screen, pushed pages, side
// panels, dialogs and notices. It registers itself as Quen's host.
Item {
    id: host
    property alias home: homeLoader.sourceComponent
    property alias homeItem: homeLoader.item
    readonly property int pageDepth: pages.depth
    readonly property int panelCount: panelLayer.children.length
    readonly property int dialogCount: dialogLayer.children.length
    readonly property int noticeCount: noticeLayer.children.length
    readonly property int pushDuration: Quen.motionAllowed ? 350 : 0

    Loader {
        id: homeLoader
        objectName: "homeLoader"
        anchors.fill: parent
        visible: pages.depth === 0 || pages.busy
    }

    StackView {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        // iOS-style: the new page slides in from the right over the previous one, which
        // moves partly to the left.
        pushEnter: Transition {
            NumberAnimation { property: "x"; from: pages.width; to: 0; duration: host.pushDuration; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: -pages.width * 0.3; duration: host.pushDuration; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: -pages.width * 0.3; to: 0; duration: host.pushDuration; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: pages.width; duration: host.pushDuration; easing.type: Easing.OutCubic }
        }
        replaceEnter: pushEnter
        replaceExit: pushExit
    }

    Item { id: panelLayer; anchors.fill: parent }
    Item { id: dialogLayer; anchors.fill: parent }
    Item { id: noticeLayer; anchors.fill: parent }

    Component { id: noticeComponent; Notice {} }
    Component { id: dialogComponent; DialogFrame {} }
    Component { id: panelComponent; PanelFrame {} }

    Component.onCompleted: Quen.host = host
    Component.onDestruction: if (Quen.host === host) Quen.host = null

    // Shows a screen file as the home screen. The file is compiled when it is first shown,
    // so a start pays only for the screen it opens with.
    function setHomeSource(url, properties) {
        homeLoader.setSource(url, properties)
    }

    function showNotice(message) {
        noticeComponent.createObject(noticeLayer, { message: message })
    }

    function showDialog(title, message, actions, done, icon) {
        const list = typeof actions === "function" ? actions(null) : (actions || [])
        return dialogComponent.createObject(dialogLayer, { title: title, message: message, actions: list,
                                                           done: done || null, icon: icon || "" })
    }

    function openPage(component, properties, panel) {
        const window = host.Window.window
        const wide = (window ? window.width : host.width) >= 850
        const probe = component.createObject(null, properties)
        if (!probe)
            return null
        const asPanel = panel || probe.sidePanel === true
        if (wide && asPanel) {
            if ("isPanel" in probe)
                probe.isPanel = true
            panelComponent.createObject(panelLayer, { page: probe })
            return probe
        }
        pages.push(probe, {}, host.pushDuration > 0 ? StackView.PushTransition : StackView.Immediate)
        return probe
    }

    function closePage(page) {
        for (let i = panelLayer.children.length - 1; i >= 0; --i) {
            const frame = panelLayer.children[i]
            if (frame.page === page) {
                frame.close()
                return
            }
        }
        if (pages.depth > 0 && pages.find((item) => item === page)) {
            if (pages.depth === 1) {
                // StackView never pops its last page; slide it out by hand, then clear.
                lastPageExit.target = page
                lastPageExit.start()
            } else if (pages.currentItem === page)
                pages.pop(host.pushDuration > 0 ? StackView.PopTransition : StackView.Immediate)
            else
                pages.pop(page, StackView.Immediate)
        }
    }

    SequentialAnimation {
        id: lastPageExit
        property Item target: null
        NumberAnimation { target: lastPageExit.target; property: "x"; to: pages.width; duration: host.pushDuration; easing.type: Easing.OutCubic }
        ScriptAction { script: pages.clear(StackView.Immediate) }
    }

    function popToRoot() {
        for (let i = panelLayer.children.length - 1; i >= 0; --i)
            panelLayer.children[i].close()
        // StackView cannot animate its last page away; the home screen shows at once.
        if (pages.depth > 0)
            pages.clear(StackView.Immediate)
    }
}
