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
        // A new home screen starts with the keyboard in its first field, unless a page or a
        // panel covers it.
        onLoaded: if (pages.depth === 0 && panelLayer.children.length === 0) host.focusPage(item)
    }

    PageStack {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        duration: host.pushDuration
    }

    // Back on the home screen, the keyboard goes back to it.
    Connections {
        target: pages
        function onDepthChanged() {
            if (pages.depth === 0)
                Qt.callLater(host.focusHome)
        }
    }

    Item { id: panelLayer; anchors.fill: parent }
    Item { id: dialogLayer; anchors.fill: parent }
    Item { id: noticeLayer; anchors.fill: parent }

    Component { id: noticeComponent; Notice {} }
    Component { id: dialogComponent; DialogFrame {} }
    Component { id: panelComponent; PanelFrame {} }

    Component.onCompleted: Quen.host = host
    Component.onDestruction: if (Quen.host === host) Quen.host = null

    // Escape closes what is on top: a dialog, then a side panel, then a pushed page. Key events
    // rise here from the focused item of whichever of them holds the focus.
    Keys.onEscapePressed: (event) => { event.accepted = host.closeTop() }

    function closeTop() {
        if (dialogLayer.children.length > 0) {
            dialogLayer.children[dialogLayer.children.length - 1].close(undefined)
            return true
        }
        for (let i = panelLayer.children.length - 1; i >= 0; --i) {
            const frame = panelLayer.children[i]
            if (!frame.closing) {
                frame.close()
                return true
            }
        }
        if (pages.depth > 0) {
            pages.pop()
            return true
        }
        return false
    }

    function focusHome() {
        if (pages.depth === 0 && panelLayer.children.length === 0 && dialogLayer.children.length === 0)
            host.focusPage(homeLoader.item)
    }

    // Gives the keyboard to a page: its first field, or the page itself so that its keys work.
    function focusPage(page) {
        if (!page)
            return
        if (typeof page.takeFocus === "function")
            page.takeFocus()
        else
            page.forceActiveFocus()
    }

    // Pages are made from components that belong to this host. A component made by the page
    // that opens another would tie the new page to the opener's lifetime: when the root replaces
    // the opener (a sign-in that starts the session does), the new page would lose its bindings
    // and handlers and stay on screen, frozen.
    property var pageComponents: ({})
    function componentFor(source) {
        if (source && typeof source.createObject === "function")
            return source
        const key = source.toString()
        let component = pageComponents[key]
        if (!component) {
            component = Qt.createComponent(source)
            pageComponents[key] = component
        }
        return component
    }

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

    function openPage(component, properties, panel, transition) {
        const window = host.Window.window
        const wide = (window ? window.width : host.width) >= 850
        const probe = componentFor(component).createObject(null, properties)
        if (!probe)
            return null
        const asPanel = panel || probe.sidePanel === true
        if (wide && asPanel) {
            if ("isPanel" in probe)
                probe.isPanel = true
            panelComponent.createObject(panelLayer, { page: probe })
            return probe
        }
        pages.push(probe, transition || "")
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
