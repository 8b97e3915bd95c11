// The dashboard's few scripts. Every page works without them; they add the live preview,
// colour pickers tied to their text fields, copy buttons and focus after a reorder.
"use strict";

(function () {
  function each(selector, root, f) {
    Array.prototype.forEach.call((root || document).querySelectorAll(selector), f);
  }

  // Colour pickers write #RRGGBB into their text field and follow it back.
  each("input[type=color][data-colour-for]", null, function (picker) {
    var text = document.getElementById(picker.getAttribute("data-colour-for"));
    if (!text) return;
    picker.addEventListener("input", function () {
      text.value = picker.value.toUpperCase();
      text.dispatchEvent(new Event("input", { bubbles: true }));
    });
    text.addEventListener("input", function () {
      if (/^#[0-9a-fA-F]{6}$/.test(text.value)) picker.value = text.value.toLowerCase();
    });
  });

  // A button's fields show while the button is on.
  each("fieldset[data-presence-group]", null, function (group) {
    var box = document.getElementById(group.getAttribute("data-presence-group"));
    if (!box) return;
    function update() {
      each(".field, details.unused", group, function (el) {
        if (el.contains(box)) return;
        el.classList.toggle("off", !box.checked);
      });
    }
    box.addEventListener("change", update);
    update();
  });

  // Copy buttons.
  each("button[data-copy]", null, function (button) {
    var source = document.getElementById(button.getAttribute("data-copy"));
    if (!source || !navigator.clipboard) return;
    button.hidden = false;
    button.addEventListener("click", function () {
      navigator.clipboard.writeText(source.textContent).then(function () {
        var label = button.textContent;
        button.textContent = "Copied";
        setTimeout(function () { button.textContent = label; }, 1500);
      });
    });
  });

  // After a rule moved, its row has the focus again.
  if (location.hash.indexOf("#rule-") === 0) {
    var row = document.getElementById(location.hash.slice(1));
    if (row) row.focus();
  }

  // The live preview: the form as it stands, drawn on the server, with the check's findings
  // put beside their fields.
  var form = document.getElementById("rule-form");
  if (!form || !form.getAttribute("data-preview")) return;
  var image = document.getElementById("preview-image");
  var status = document.getElementById("preview-status");
  var json = document.getElementById("preview-json");
  var pageButton = document.getElementById("preview-button");
  if (pageButton) pageButton.hidden = true;
  var timer = null, sent = 0, shown = 0, retry = null;

  function listFor(path) {
    var p = path;
    for (;;) {
      var list = form.querySelector('ul[data-problems-for="' + CSS.escape(p) + '"]');
      if (list) return list;
      if (p === "") return null;
      var dot = p.lastIndexOf(".");
      p = dot < 0 ? "" : p.slice(0, dot);
    }
  }

  function showProblems(problems) {
    each("ul[data-problems-for]", form, function (list) { list.textContent = ""; });
    problems.forEach(function (p) {
      var list = listFor(p.path);
      if (!list) return;
      var item = document.createElement("li");
      item.className = p.kind;
      item.textContent = ({ problem: "Not saved as is: ", warning: "Warning: " }[p.kind] || "Note: ") +
        p.message;
      list.appendChild(item);
    });
  }

  function refresh() {
    var id = ++sent;
    status.classList.add("busy");
    var body = new URLSearchParams(new FormData(form));
    fetch(form.getAttribute("data-preview"), {
      method: "POST",
      credentials: "same-origin",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-CSRF-Token": form.elements.csrf.value
      },
      body: body
    }).then(function (r) {
      // A page instead of JSON: signed out, or the form's token expired.
      return r.json().catch(function () {
        return { error: "The preview was refused (" + r.status + "): reload the page." };
      }).then(function (answer) { return { status: r.status, answer: answer }; });
    }).then(function (result) {
      if (id < shown) return;  // a later answer is already on screen
      shown = id;
      if (id === sent) status.classList.remove("busy");
      var a = result.answer;
      if (result.status === 429 || result.status === 503) {
        status.textContent = a.error || a.note || "The preview is busy.";
        clearTimeout(retry);
        retry = setTimeout(schedule, 1000);
        return;
      }
      if (result.status !== 200) {
        status.textContent = a.error || "The preview failed.";
        return;
      }
      if (a.image) {
        image.src = a.image;
        image.hidden = false;
      }
      status.textContent = a.note || "";
      json.textContent = a.configuration || "";
      showProblems(a.problems || []);
      // The picture is the form's as it stands only when no later request is under way.
      if (id === sent) form.dispatchEvent(new CustomEvent("kestrova:preview"));
    }).catch(function () {
      if (id === sent) status.classList.remove("busy");
      status.textContent = "The preview could not reach the service.";
    });
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(refresh, 300);
  }

  form.addEventListener("input", schedule);
  form.addEventListener("change", schedule);
  var screen = document.getElementById("preview-screen");
  if (screen) screen.addEventListener("change", schedule);
})();
