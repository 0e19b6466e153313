import QtQuick

// PageStack: the full pages pushed over the home screen. A new page slides in from the right
// over the previous one, which moves partly to the left; closing the top page plays it
// backwards, the last one included, so the home screen shows from under it. Pages covered by
// another are hidden once no slide runs, and a closed page is destroyed.
FocusScope {
    id: stack
    property int duration: 350
    property var items: []
    readonly property int depth: items.length
    readonly property Item currentItem: items.length > 0 ? items[items.length - 1] : null
    readonly property bool busy: slide.running

    // What the running slide leaves to do when it ends or is cut short.
    property var pendingEnd: null

    ParallelAnimation {
        id: slide
        NumberAnimation { id: front; property: "x"; duration: stack.duration; easing.type: Easing.OutCubic }
        NumberAnimation { id: back; property: "x"; duration: stack.duration; easing.type: Easing.OutCubic }
        onRunningChanged: if (!running) stack.endSlide()
    }

    function endSlide() {
        const end = pendingEnd
        pendingEnd = null
        front.target = null   // a closed page is destroyed; hold no reference to it
        back.target = null
        if (end)
            end()
    }

    // Moves `moving` (and `under`, when there is one) to their places, sliding unless motion is
    // off, then runs `end`.
    function place(moving, movingFrom, movingTo, under, underFrom, underTo, end) {
        if (slide.running)
            slide.stop()   // ends the previous slide where it was headed
        endSlide()
        pendingEnd = function() {
            moving.x = movingTo
            if (under)
                under.x = underTo
            end()
        }
        if (duration <= 0) {
            endSlide()
            return
        }
        moving.x = movingFrom
        front.target = moving
        front.from = movingFrom
        front.to = movingTo
        back.target = under
        back.from = underFrom
        back.to = underTo
        slide.start()
    }

    function push(item) {
        const under = currentItem
        item.parent = stack
        item.y = 0
        item.width = Qt.binding(() => stack.width)
        item.height = Qt.binding(() => stack.height)
        item.visible = true
        items = items.concat([item])
        takeFocus(item)
        place(item, stack.width, 0, under, 0, -stack.width * 0.3, function() {
            if (under && stack.items.indexOf(under) >= 0)
                under.visible = false
        })
    }

    // Closes the top page.
    function pop() {
        if (items.length === 0)
            return
        const leaving = currentItem
        items = items.slice(0, items.length - 1)
        const under = currentItem
        if (under) {
            under.visible = true
            takeFocus(under)
        }
        place(leaving, leaving.x, stack.width, under, -stack.width * 0.3, 0, function() { leaving.destroy() })
    }

    // Closes `item` wherever it is in the stack; the top one slides out.
    function remove(item) {
        const index = items.indexOf(item)
        if (index < 0)
            return
        if (index === items.length - 1) {
            pop()
            return
        }
        items = items.slice(0, index).concat(items.slice(index + 1))
        item.visible = false   // gone at once: it takes no focus back before it is destroyed
        item.destroy()
    }

    // The page on top holds the keyboard: its first field, or the page itself.
    function takeFocus(page) {
        if (typeof page.takeFocus === "function")
            page.takeFocus()
        else
            page.forceActiveFocus()
    }

    // Closes every page at once.
    function clear() {
        if (slide.running)
            slide.stop()
        endSlide()
        const closing = items
        items = []
        for (const item of closing) {
            item.visible = false   // gone at once: it takes no focus back before it is destroyed
            item.destroy()
        }
    }
}
