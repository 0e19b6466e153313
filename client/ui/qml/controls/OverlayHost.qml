import QtQuick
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

    PageStack {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        duration: host.pushDuration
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
        pages.push(probe)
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
        pages.remove(page)
    }

    function popToRoot() {
        for (let i = panelLayer.children.length - 1; i >= 0; --i)
            panelLayer.children[i].close()
        // Straight back to the home screen, without sliding through the pages between.
        pages.clear()
    }
}
