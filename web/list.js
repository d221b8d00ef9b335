// The list of the web page, apart from what its rows say: the order of names, matching them,
// and a list that makes only the rows on screen. Loaded before app.js, which uses it through
// window.ZovList.
'use strict';

window.ZovList = (() => {
  // For matching and ordering: lower case, accents set aside ("Été" -> "ete").
  const fold = (name) => (/[^\x00-\x7f]/.test(name) ? name.normalize('NFD').replace(/[\u0300-\u036f]/g, '') : name).toLowerCase();

  // Natural order of folded names: runs of digits compare by their value ("episode 2" before
  // "episode 10"), everything else character by character. Written out rather than built on
  // Intl.Collator, which takes seconds for a folder of 10,000 files.
  const isDigit = (c) => c >= 48 && c <= 57;
  function naturalCompare(a, b) {
    const n = a.length;
    const m = b.length;
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      const x = a.charCodeAt(i);
      const y = b.charCodeAt(j);
      if (isDigit(x) && isDigit(y)) {
        // Leading zeros aside, a longer run is a larger number; runs of one length compare
        // digit by digit.
        while (i < n - 1 && a.charCodeAt(i) === 48 && isDigit(a.charCodeAt(i + 1))) i += 1;
        while (j < m - 1 && b.charCodeAt(j) === 48 && isDigit(b.charCodeAt(j + 1))) j += 1;
        let endA = i;
        while (endA < n && isDigit(a.charCodeAt(endA))) endA += 1;
        let endB = j;
        while (endB < m && isDigit(b.charCodeAt(endB))) endB += 1;
        if (endA - i !== endB - j) return (endA - i) - (endB - j);
        for (; i < endA; i += 1, j += 1) {
          const d = a.charCodeAt(i) - b.charCodeAt(j);
          if (d !== 0) return d;
        }
      } else if (x !== y) {
        return x - y;
      } else {
        i += 1;
        j += 1;
      }
    }
    return (n - i) - (m - j);
  }

  // A list of any length in one <ul>: only the rows on screen, and `overscan` more on each
  // side, exist; each is placed at its index times the row height, in a list as tall as all
  // rows together, and scrolls with the page. Rows that stay are never moved, so the focus
  // stays where it is, and the row with the focus is kept when it scrolls away.
  //   makeRow(item, index) -> <li> with the row's content; the list places it.
  //   coveredTop() -> how many pixels at the top of the window something covers (a sticky bar).
  //   onRows() -> called after rows were made or dropped.
  class VirtualList {
    constructor(element, { rowRem, overscan, makeRow, coveredTop, onRows }) {
      this.element = element;
      this.rowRem = rowRem;
      this.overscan = overscan;
      this.makeRow = makeRow;
      this.coveredTop = coveredTop;
      this.onRows = onRows;
      this.items = [];
      this.rows = new Map();   // index -> <li>, the rows that exist, in the list in index order
      this.rowPx = 0;
      this.focus = -1;         // the index of the row that has (or last had) the focus
      this.frame = 0;
      element.addEventListener('focusin', () => {
        const i = this.focusedIndex();
        if (i >= 0) this.focus = i;
      });
      window.addEventListener('scroll', () => this.schedule(), { passive: true });
      window.addEventListener('resize', () => {
        this.measure();
        this.schedule();
      });
    }

    // A new set of items: every row is made anew.
    show(items) {
      this.items = items;
      this.focus = -1;
      this.rows.clear();
      this.element.replaceChildren();
      this.element.classList.toggle('empty', items.length === 0);
      this.measure();
      this.render();
    }

    // The row height follows the type size (rowRem root font sizes).
    measure() {
      this.rowPx = this.rowRem * parseFloat(getComputedStyle(document.documentElement).fontSize);
      this.element.style.setProperty('--row', `${this.rowPx}px`);
      this.element.style.height = `${this.items.length * this.rowPx}px`;
    }

    // Rows [from, to) that are on screen, with the overscan.
    range() {
      const top = this.element.getBoundingClientRect().top + this.element.clientTop;
      const first = Math.floor(Math.max(0, -top) / this.rowPx);
      const end = Math.ceil((window.innerHeight - top) / this.rowPx);
      return [Math.max(0, first - this.overscan), Math.min(this.items.length, Math.max(0, end) + this.overscan)];
    }

    focusedIndex() {
      const active = document.activeElement;
      const row = active && active !== this.element && this.element.contains(active) ? active.closest('li') : null;
      return row ? Number(row.dataset.index) : -1;
    }

    render() {
      if (this.frame) {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
      }
      const [from, to] = this.range();
      const focused = this.focusedIndex();
      const wanted = [];
      for (let i = from; i < to; i += 1) wanted.push(i);
      if (focused >= 0 && (focused < from || focused >= to)) {
        wanted.push(focused);
        wanted.sort((a, b) => a - b);
      }
      const keep = new Set(wanted);
      for (const [i, li] of this.rows) {
        if (!keep.has(i)) {
          li.remove();
          this.rows.delete(i);
        }
      }
      // The rows that stay are in order and wanted: new ones go in between.
      let next = this.element.firstElementChild;
      for (const i of wanted) {
        const existing = this.rows.get(i);
        if (existing) {
          next = existing.nextElementSibling;
          continue;
        }
        const li = this.makeRow(this.items[i], i);
        li.dataset.index = String(i);
        li.style.top = `calc(var(--row) * ${i})`;
        li.classList.toggle('first', i === 0);
        li.setAttribute('aria-setsize', String(this.items.length));
        li.setAttribute('aria-posinset', String(i + 1));
        this.element.insertBefore(li, next);
        this.rows.set(i, li);
      }
      this.onRows();
    }

    schedule() {
      if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
    }

    // Scrolls row i into view (below what covers the top) and gives its first focusable
    // element the focus. False when there is no such row.
    focusRow(i) {
      if (i < 0 || i >= this.items.length) return false;
      const covered = Math.max(0, this.coveredTop());
      const top = this.element.getBoundingClientRect().top + this.element.clientTop + i * this.rowPx;
      if (top < covered) {
        window.scrollBy(0, top - covered);
      } else if (top + this.rowPx > window.innerHeight) {
        window.scrollBy(0, top + this.rowPx - window.innerHeight);
      }
      this.render();
      this.rows.get(i).querySelector('a, button').focus({ preventScroll: true });
      this.focus = i;
      return true;
    }

    // The existing row whose item passes the test, or null.
    rowWhere(test) {
      for (const li of this.rows.values()) {
        if (test(this.items[Number(li.dataset.index)])) return li;
      }
      return null;
    }
  }

  return { fold, naturalCompare, VirtualList };
})();
