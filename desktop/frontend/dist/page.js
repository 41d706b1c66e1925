// The page's script: it talks to the program only through window.orvane (the bridge's page
// side, in place before this runs). Sections: message line, status panel, next check and
// history, settings form, field problems, connection test, update flow, about dialog,
// start-up.
(function () {
  'use strict';

  // Publisher details, in one place: the footer and the about dialog read them from here.
  var PUBLISHER = {
    name: 'Orvane Client 开发组',
    site: 'https://orvane.example.org/',
    phone: '000-0000-0000',
    mail: 'support@orvane.example.org'
  };

  var bridge = window.orvane;
  var App = bridge.App;

  function $(id) { return document.getElementById(id); }
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function hasEvents() {
    return !!(window.orvane && window.orvane.events && typeof window.orvane.events.on === 'function');
  }

  var sensitiveIds = ['cfToken', 'zoneId', 'recordName', 'dingWebhook', 'dingSecret', 'wecomWebhook',
    'feishuWebhook', 'feishuSecret', 'proxy'];
  var cleanIP = '';
  var cleanRecord = '';

  // ---- message line ----
  // Every action's outcome, in one line: the latest stays until the next action replaces it.
  function setMessage(text, kind) {
    $('msg').textContent = text || '';
    $('msg').className = kind || '';
  }

  // For actions started far from the line (the save at the bottom of the form).
  function revealMessage() {
    var box = $('msg').getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) $('msg').scrollIntoView({ block: 'nearest' });
  }

  // ---- status panel ----
  function orDash(v) { return v ? String(v) : '-'; }

  function renderStatus(s) {
    s = s || {};
    $('stRunning').textContent = s.running ? '后台运行中' : '已停止';
    $('stLastCheck').textContent = orDash(s.last_check);
    $('stLastIP').textContent = orDash(s.last_ip);
    $('stLastResult').textContent = orDash(s.last_result);
    $('stNotice').textContent = s.notice || '';
    $('stNotice').hidden = !s.notice;
    $('stChecks').textContent = String(Number(s.check_count || 0));
    $('stChanges').textContent = String(Number(s.change_count || 0));
    setDomainText($('stRecord'), orDash(s.record_name), s.record_type ? ' (' + s.record_type + ')' : '');
    cleanIP = s.last_ip || '';
    cleanRecord = s.record_name || '';
    var ver = $('hdrVer');
    if (!ver.textContent && s.current_version) ver.textContent = 'v' + s.current_version;
    if (s.edition) $('aboutEdition').textContent = s.edition;
    var rec = s.cloudflare_record;
    $('stCfRecord').textContent = rec ? String(rec.content || '-') + ' · TTL ' +
      (Number(rec.ttl) === 1 ? '自动' : String(rec.ttl)) + (rec.proxied ? ' · 已代理' : ' · 直连') : '-';
    nextCheckAt = Number(s.next_check_unix || 0);
    renderNextCheck();
    if (Number(s.change_count || 0) !== lastChangeCount) {
      lastChangeCount = Number(s.change_count || 0);
      refreshHistory();
    }
    incomplete = s.failure_kind === 'settings_incomplete';
    lastStatus = s;
    renderChecklist();
    renderFailure();
  }

  // Until settings were saved once, a first start is not a failure: the checklist leads.
  function firstStart() { return incomplete && savedBlank !== false; }

  // The failure in words first (the hint), the server's answer as details: short, and whole on
  // demand.
  function renderFailure() {
    var s = lastStatus || {};
    var failure = firstStart() ? null : s.failure;
    var failing = Number(s.failures_in_a_row || 0);
    $('stFailSince').textContent = !firstStart() && failing > 0 && s.failing_since ?
      '自 ' + s.failing_since + ' 起同步失败，已连续 ' + failing + ' 次' : '';
    $('failureRow').hidden = !failure;
    var reason = failure ? String(failure.reason || '') : '';
    var hint = failure ? String(failure.hint || '') : '';
    var programBrief = failure && failure.brief ? shortened(String(failure.brief)) : '';
    var brief = programBrief || shortened(reason);
    $('stFailHint').textContent = hint || brief;
    // The summary says what failed in short, never the start of the text it opens onto.
    var what = s.last_result ? String(s.last_result) + '（详细信息）' : '详细信息';
    $('stFailShort').textContent = hint && programBrief ? programBrief : what;
    $('stFailReason').textContent = reason;
    $('stFailDetails').hidden = !reason || (!hint && brief === reason);
  }

  // The program gives the reason in short (Cloudflare's codes, not its whole answer); a long
  // one is cut all the same.
  function shortened(text) {
    return text.length > 160 ? text.slice(0, 157) + '…' : text;
  }

  // ---- next check, history, first run ----
  var nextCheckAt = 0;
  var lastChangeCount = -1;
  var incomplete = false;
  var lastStatus = null;
  var savedBlank = null;  // whether the saved record has none of the three required fields yet
  var formProblems = null;  // the form's problems as last checked

  function renderNextCheck() {
    var el = $('stNextCheck');
    if (!nextCheckAt) { el.textContent = '-'; return; }
    var left = Math.max(0, Math.round(nextCheckAt - Date.now() / 1000));
    var m = Math.floor(left / 60), sec = left % 60;
    el.textContent = (m > 0 ? m + ' 分 ' : '') + sec + ' 秒后';
  }

  function renderHistory(list) {
    var ol = $('historyList');
    ol.textContent = '';
    (list || []).slice(0, 20).forEach(function (e) {
      var li = document.createElement('li');
      var parts = [['h-time', e.time], ['h-record', e.record + ' (' + e.type + ')'],
        ['h-change', (e.previous ? e.previous : '（新建）') + ' → ' + e.address]];
      parts.forEach(function (p) {
        var span = document.createElement('span');
        span.className = p[0];
        if (p[0] === 'h-record') setDomainText(span, p[1]); else span.textContent = String(p[1] || '');
        li.appendChild(span);
      });
      ol.appendChild(li);
    });
    $('historyEmpty').hidden = !!(list && list.length);
  }

  function refreshHistory() {
    App.GetHistory().then(renderHistory).catch(function () {});
  }

  // Shown while the saved settings cannot sync (never toggled by typing, which would move the
  // form under the pointer); each item ticks itself as the form's field passes the checks.
  function renderChecklist() {
    var p = formProblems || {};
    $('firstRun').hidden = !firstStart();
    [['frToken', 'cf_api_token'], ['frZone', 'zone_id'], ['frRecord', 'record_name']].forEach(function (pair) {
      var done = !!formProblems && !p[pair[1]];
      $(pair[0]).classList.toggle('done', done);
      $(pair[0]).querySelector('.tick').textContent = done ? '✓' : '○';
    });
  }

  // Puts a domain name in `el`, one box per label, so that lines break after a dot.
  function setDomainText(el, text, suffix) {
    el.textContent = '';
    var parts = String(text).split(/(?<=\.)/);
    if (suffix) parts.push(suffix);
    parts.forEach(function (part, i) {
      if (i > 0) el.appendChild(document.createElement('wbr'));
      var label = document.createElement('span');
      label.className = 'label';
      label.textContent = part;
      el.appendChild(label);
    });
  }

  function refreshStatus() {
    App.GetStatus().then(renderStatus).catch(function () {});
  }

  function showCopied(feedbackId, text) {
    var el = $(feedbackId);
    el.textContent = text || '已复制';
    setTimeout(function () { el.textContent = ''; }, 1500);
  }

  // The browser's own clipboard, when the program's refused: if that fails too, say so.
  function copyFallback(text, feedbackId) {
    var refused = function () { showCopied(feedbackId, '复制失败'); };
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      navigator.clipboard.writeText(text).then(function () { showCopied(feedbackId); }, refused);
    } else {
      refused();
    }
  }

  function copyText(text, feedbackId) {
    if (!text) return;
    var clip = window.orvane && window.orvane.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      clip.writeText(text).then(function () { showCopied(feedbackId); },
                                function () { copyFallback(text, feedbackId); });
    } else {
      copyFallback(text, feedbackId);
    }
  }

  function runCheck() {
    setMessage('正在立即检查...', '');
    App.RunNow().then(function () {
      setMessage('本次检查已完成', 'ok');
      refreshStatus();
      refreshHistory();
    }, function (e) {
      setMessage('检查失败：' + errText(e), 'err');
      refreshStatus();
    });
  }

  // ---- settings form ----
  // Sealed fields the program could not open ({"<json key>": "<why>"}): they read empty, and
  // the file keeps them until a new value is entered.
  var unopened = {};
  function unopenedNote(key) {
    var id = problemFields[key];
    if (!unopened[key] || !id || $(id).value.trim()) return '';
    return '已保存的值无法解密（' + unopened[key] + '）；保存其他设置不会清除它，填写新值即可替换';
  }

  function fillForm(c) {
    c = c || {};
    unopened = c.unopened || {};
    savedBlank = !c.cf_api_token && !c.zone_id && !c.record_name && !Object.keys(unopened).length;
    renderFailure();
    $('cfToken').value = c.cf_api_token || '';
    $('zoneId').value = c.zone_id || '';
    $('recordName').value = c.record_name || '';
    $('recordType').value = c.record_type || 'A';
    $('ttl').value = c.ttl || 1;
    $('interval').value = c.check_interval_sec || 300;
    $('dingWebhook').value = c.dingtalk_webhook || '';
    $('wecomWebhook').value = c.wecom_webhook || '';
    $('dingSecret').value = c.dingtalk_secret || '';
    $('feishuWebhook').value = c.feishu_webhook || '';
    $('feishuSecret').value = c.feishu_secret || '';
    $('notifyOnStart').checked = !!c.notify_on_start;
    $('autoStart').checked = !!c.auto_start;
    $('debug').checked = !!c.debug;
    $('proxy').value = c.proxy_url || '';
    Object.keys(unopened).forEach(function (key) {
      if (problemFields[key]) showProblem(problemFields[key], unopenedNote(key));
    });
    markFormSaved();
  }

  // The form as last filled from, or saved to, the program: the window shell asks whether it
  // differs before it lets a long-hidden page go.
  var formBase = null;
  function markFormSaved() { formBase = JSON.stringify(collectConfig()); }
  Object.defineProperty(window, '__orvaneUnsavedEdits', {
    value: function () { return formBase !== null && JSON.stringify(collectConfig()) !== formBase; }
  });

  function intOr(text, fallback) {
    var n = parseInt(text, 10);
    return n ? n : fallback;  // no number (NaN) or 0 takes the fallback
  }

  function collectConfig() {
    return {
      cf_api_token: $('cfToken').value.trim(),
      zone_id: $('zoneId').value.trim(),
      record_name: $('recordName').value.trim(),
      record_type: $('recordType').value,
      ttl: intOr($('ttl').value, 1),
      check_interval_sec: intOr($('interval').value, 300),
      dingtalk_webhook: $('dingWebhook').value.trim(),
      wecom_webhook: $('wecomWebhook').value.trim(),
      notify_on_start: $('notifyOnStart').checked,
      auto_start: $('autoStart').checked,
      proxy_url: $('proxy').value.trim(),
      debug: $('debug').checked,
      dingtalk_secret: $('dingSecret').value.trim(),
      feishu_webhook: $('feishuWebhook').value.trim(),
      feishu_secret: $('feishuSecret').value.trim()
    };
  }

  // ---- field problems ----
  var problemFields = {
    cf_api_token: 'cfToken', zone_id: 'zoneId', record_name: 'recordName', ttl: 'ttl',
    dingtalk_webhook: 'dingWebhook', wecom_webhook: 'wecomWebhook', proxy_url: 'proxy',
    dingtalk_secret: 'dingSecret', feishu_webhook: 'feishuWebhook', feishu_secret: 'feishuSecret'
  };

  // Beside a field: its problem, or else the program's advice on it (a TTL some zones refuse
  // syncs, so it is advice, not a problem).
  function showProblem(inputId, text) {
    whenNotPressed(function () {
      $('problem-' + inputId).textContent = text || '';
      $(inputId).classList.toggle('has-problem', !!text);
    });
  }

  // A problem takes room under its field, and leaving a field (by pressing a button below it)
  // is what shows one: while a pointer is down the page waits, so that the button pressed is
  // still under the pointer when it is released.
  var pressed = false;
  var afterPress = [];
  function whenNotPressed(change) {
    if (pressed) afterPress.push(change); else change();
  }
  document.addEventListener('pointerdown', function () { pressed = true; }, true);
  ['pointerup', 'pointercancel'].forEach(function (type) {
    document.addEventListener(type, function () {
      pressed = false;
      // After the click that this release makes.
      setTimeout(function () { afterPress.splice(0).forEach(function (change) { change(); }); }, 0);
    }, true);
  });

  // Takes the notes the program reported for the form ({problems, advice}): the checklist
  // follows the problems, and beside the fields `beside(id)` picks, each field shows its own
  // (or none).
  function takeProblems(notes, beside) {
    formProblems = (notes && notes.problems) || {};
    var advice = (notes && notes.advice) || {};
    renderChecklist();
    Object.keys(problemFields).forEach(function (key) {
      if (beside(problemFields[key])) showProblem(problemFields[key], unopenedNote(key) || formProblems[key] || advice[key]);
    });
  }

  // Asks what would keep the form's settings from syncing; `onlyId` limits the display to
  // the field just left (and to those already showing a problem); without it, only the
  // checklist follows.
  function checkFields(onlyId) {
    return App.ValidateConfig(collectConfig()).then(function (notes) {
      takeProblems(notes, function (id) {
        return onlyId !== undefined && (id === onlyId || !!$('problem-' + id).textContent);
      });
    });
  }

  // ---- connection test ----
  var testing = false;

  function renderSteps(steps) {
    var ol = $('testSteps');
    ol.textContent = '';
    (steps || []).forEach(function (st) {
      var li = document.createElement('li');
      li.className = st.ok ? 'ok' : st.skipped ? 'skip' : 'bad';
      var head = document.createElement('div');
      [['t-mark', st.ok ? '✓' : st.skipped ? '–' : '✗'], ['t-name', st.name], ['t-ms', st.millis ? st.millis + ' ms' : '']]
        .forEach(function (p) {
          var span = document.createElement('span');
          span.className = p[0];
          span.textContent = String(p[1] || '');
          head.appendChild(span);
        });
      li.appendChild(head);
      [['t-detail', st.detail], ['t-reason', st.reason], ['t-hint', st.hint]].forEach(function (p) {
        if (!p[1]) return;
        var div = document.createElement('div');
        div.className = p[0];
        div.textContent = String(p[1]);
        li.appendChild(div);
      });
      ol.appendChild(li);
    });
  }

  function testConnection() {
    if (testing) return;
    testing = true;
    $('btnTest').disabled = true;
    $('testNote').textContent = '正在测试连接（不会写入任何记录）...';
    $('testNote').className = 'btn-note';
    renderSteps([]);
    App.TestConnection(collectConfig()).then(function (steps) {
      renderSteps(steps);
      var bad = (steps || []).filter(function (st) { return !st.ok && !st.skipped; }).length;
      var skipped = (steps || []).filter(function (st) { return st.skipped; }).length;
      $('testNote').textContent = (bad ? '有 ' + bad + ' 项未通过' : skipped ? '已执行的各项均通过' : '全部通过') +
        (skipped ? '，' + skipped + ' 项未执行' : '');
      $('testNote').className = 'btn-note ' + (bad ? 'err' : 'ok');
    }, function (e) {
      $('testNote').textContent = '测试失败：' + errText(e);
      $('testNote').className = 'btn-note err';
    }).then(function () {
      testing = false;
      $('btnTest').disabled = false;
    });
  }

  // After a save: the form shows what the program adopted (an interval of 5 becomes 30), and
  // the message line says whether that record will sync; when it will not, the first field
  // to mend is named and brought into view.
  function save() {
    var sent = collectConfig();
    App.SaveConfig(sent).then(function (verdict) {
      var adopted = (verdict && verdict.config) || sent;
      var problems = (verdict && verdict.problems) || {};
      if (adopted !== sent) fillForm(adopted); else markFormSaved();
      takeProblems(verdict, function () { return true; });
      var adjusted = adopted.check_interval_sec !== sent.check_interval_sec ?
        '检查间隔已调整为 ' + adopted.check_interval_sec + ' 秒。' : '';
      var keys = Object.keys(problems);
      var first = Object.keys(problemFields).filter(function (k) { return problems[k]; })[0] || keys[0];
      if (!first) {
        setMessage('配置已保存并生效' + (adjusted ? '。' + adjusted : ''), 'ok');
        revealMessage();
        return;
      }
      // Each problem's text names its field ("Zone ID 应为 32 位十六进制字符").
      setMessage('配置已保存，但修正之前不会同步：' + problems[first] + '。' + adjusted, 'warn');
      var field = problemFields[first] && $(problemFields[first]);
      if (field) {
        field.scrollIntoView({ block: 'center' });
        field.focus({ preventScroll: true });
      } else {
        revealMessage();
      }
    }, function (e) {
      setMessage('保存失败：' + errText(e), 'err');
      revealMessage();
    });
  }

  function applySensitiveView() {
    var type = $('showSensitive').checked ? 'text' : 'password';
    sensitiveIds.forEach(function (id) { $(id).type = type; });
  }

  // ---- robots' test message: with the form's values, nothing saved ----
  function renderRobots(outcomes) {
    var ul = $('robotResults');
    ul.textContent = '';
    (outcomes || []).forEach(function (o) {
      var li = document.createElement('li');
      var name = document.createElement('b');
      name.textContent = o.name + '：';
      var what = document.createElement('span');
      what.className = o.ok ? 'r-ok' : 'r-err';
      what.textContent = o.ok ? '已发送' : o.detail;
      li.appendChild(name);
      li.appendChild(what);
      if (!o.ok && o.hint) {
        var hint = document.createElement('span');
        hint.className = 'r-hint';
        hint.textContent = o.hint;
        li.appendChild(hint);
      }
      ul.appendChild(li);
    });
  }

  function testRobots() {
    $('btnTestRobots').disabled = true;
    $('robotNote').textContent = '正在发送测试消息...';
    renderRobots([]);
    App.SendTestMessage(collectConfig()).then(function (outcomes) {
      if (!outcomes || !outcomes.length) {
        $('robotNote').textContent = '没有填写任何机器人 Webhook';
        return;
      }
      var failed = outcomes.filter(function (o) { return !o.ok; }).length;
      $('robotNote').textContent = failed ? failed + ' 个机器人未收到测试消息' : '每个机器人都已收到测试消息';
      renderRobots(outcomes);
    }, function (e) {
      $('robotNote').textContent = '发送测试消息失败：' + errText(e);
    }).then(function () { $('btnTestRobots').disabled = false; });
  }

  // ---- update flow ----
  function formatBytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(2) + ' MB';
  }

  function onProgress(downloaded, total) {
    var pct = total > 0 ? Math.min(100, Math.floor(downloaded * 100 / total)) : 0;
    $('upBar').style.width = pct + '%';
    var label = '已下载 ' + formatBytes(downloaded);
    if (total > 0) label += ' / ' + formatBytes(total);
    $('upLabel').textContent = label;
  }

  // While a download runs the page stays (hidden or not): its outcome is shown here.
  var downloading = 0;  // requests not yet answered
  Object.defineProperty(window, '__orvanePageBusy', {
    value: function () { return downloading > 0 ? '正在下载更新' : ''; }
  });

  function triggerUpdateCheck() {
    setMessage('正在检查更新...', '');
    App.CheckUpdate().then(function (res) {
      var info = res && res[0];
      var hasUpdate = !!(res && res[1]);
      if (!info) { setMessage('无法检查更新', 'warn'); return; }
      if (!hasUpdate) { setMessage('当前已是最新版本 v' + info.current_version, 'ok'); return; }
      setMessage('发现新版本 v' + info.new_version + '，正在下载...', '');
      $('upWrap').style.display = '';
      downloading++;
      App.StartUpgrade(info).then(function (answer) {
        downloading--;
        var outcome = answer && answer.outcome;
        // An earlier request still downloads: its progress and its outcome stand.
        if (outcome === 'already_under_way') return;
        // The system's package manager installs this edition: what to run, as a note.
        if (outcome === 'left_to_package_manager') {
          $('upWrap').style.display = 'none';
          setMessage(answer.message, 'warn');
          return;
        }
        setMessage('升级程序已启动，应用即将重启', 'ok');
      }, function (e) {
        downloading--;
        $('upWrap').style.display = 'none';
        setMessage('升级失败：' + errText(e), 'err');
      });
    }, function (e) {
      setMessage('检查更新失败：' + errText(e), 'warn');
    });
  }

  // ---- about dialog ----
  // A modal dialog: it takes the focus, keeps Tab inside, Escape closes it, and the focus
  // goes back where it was.
  var focusBeforeAbout = null;
  function aboutOpen() { return $('aboutModal').classList.contains('show'); }
  function openAbout() {
    if (aboutOpen()) return;
    focusBeforeAbout = document.activeElement;
    $('aboutModal').classList.add('show');
    $('btnCloseAbout').focus();
  }
  function closeAbout() {
    if (!aboutOpen()) return;
    $('aboutModal').classList.remove('show');
    if (focusBeforeAbout && typeof focusBeforeAbout.focus === 'function') focusBeforeAbout.focus();
    focusBeforeAbout = null;
  }
  document.addEventListener('keydown', function (e) {
    if (!aboutOpen()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeAbout();
    } else if (e.key === 'Tab') {
      var inside = Array.prototype.filter.call(
        $('aboutModal').querySelectorAll('button, a[href], [tabindex]:not([tabindex="-1"])'),
        function (el) { return el.offsetParent !== null; });
      if (!inside.length) return;
      var first = inside[0], last = inside[inside.length - 1];
      var at = inside.indexOf(document.activeElement);
      if (e.shiftKey && at <= 0) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && (at === -1 || at === inside.length - 1)) { e.preventDefault(); first.focus(); }
    }
  });

  function fillPublisher() {
    var site = $('pubSite');
    site.href = PUBLISHER.site;
    site.textContent = PUBLISHER.name;
    $('pubContact').textContent = '\u3000电话/微信：' + PUBLISHER.phone;
    $('pubMail').textContent = PUBLISHER.mail;
    $('aboutPublisher').textContent = PUBLISHER.name;
    $('aboutMail').textContent = PUBLISHER.mail;
    $('aboutPhone').textContent = PUBLISHER.phone;
  }

  // ---- start-up ----
  fillPublisher();
  $('btnAbout').addEventListener('click', openAbout);
  $('btnCloseAbout').addEventListener('click', closeAbout);
  $('aboutModal').addEventListener('click', function (e) {
    if (e.target === $('aboutModal')) closeAbout();
  });

  $('btnSave').addEventListener('click', save);
  $('btnTest').addEventListener('click', testConnection);
  $('btnTestRobots').addEventListener('click', testRobots);
  // Results made from the fields no longer hold once a field changes.
  document.addEventListener('input', function (e) {
    var field = e.target;
    if (!field || !field.closest || !field.closest('section.card') || field.id === 'showSensitive') return;
    if (testing) return;
    renderSteps([]);
    $('testNote').textContent = '';
  });
  Object.keys(problemFields).forEach(function (key) {
    var id = problemFields[key];
    $(id).addEventListener('blur', function () { checkFields(id).catch(function () {}); });
  });
  $('btnCopyIP').addEventListener('click', function () { copyText(cleanIP, 'copyIPOk'); });
  $('btnCopyDomain').addEventListener('click', function () { copyText(cleanRecord, 'copyDomainOk'); });
  $('showSensitive').addEventListener('change', applySensitiveView);
  $('btnCheck').addEventListener('click', runCheck);
  $('btnUpdate').addEventListener('click', triggerUpdateCheck);
  if (hasEvents()) {
    window.orvane.events.on('update:check', triggerUpdateCheck);
    window.orvane.events.on('upgrade:progress', onProgress);
    window.orvane.events.on('about:open', openAbout);
    // Start at login chosen elsewhere (the tray's item): the form follows, so that the next
    // save keeps the choice rather than undoing it.
    window.orvane.events.on('autostart:changed', function (enabled) {
      $('autoStart').checked = !!enabled;
      // The program changed the field, not the user: it is no unsaved edit.
      if (formBase !== null) {
        var base = JSON.parse(formBase);
        base.auto_start = !!enabled;
        formBase = JSON.stringify(base);
      }
    });
    window.orvane.events.on('tray:host', function (present) {
      $('noTray').classList.toggle('show', present === false);
    });
  }
  $('btnQuit').addEventListener('click', function () { App.Quit().catch(function () {}); });

  App.GetConfig().then(function (c) {
    fillForm(c);
    checkFields(undefined).catch(function () {});
  }).catch(function () {});
  refreshHistory();
  // Poll only while the window can be seen; when it is shown again, refresh at once so the
  // tiles are current the moment the user looks.
  var pollTimer = null;
  var tickTimer = null;
  function startPolling() {
    if (pollTimer === null) pollTimer = setInterval(refreshStatus, 3000);
    if (tickTimer === null) tickTimer = setInterval(renderNextCheck, 1000);
  }
  function stopPolling() {
    if (pollTimer !== null) { clearInterval(pollTimer); pollTimer = null; }
    if (tickTimer !== null) { clearInterval(tickTimer); tickTimer = null; }
  }
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') {
      stopPolling();
      if (testing) App.CancelConnectionTest().catch(function () {});
    } else {
      refreshStatus();
      startPolling();
    }
  });
  refreshStatus();
  if (document.visibilityState !== 'hidden') startPolling();
})();
