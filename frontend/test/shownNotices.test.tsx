import { render, waitFor } from '@testing-library/react';
import { App } from 'antd';
import { useEffect } from 'react';
import { describe, expect, it } from 'vitest';
import { Providers } from '../src/App';
import { recordShownNotices } from '../src/utils/shownNotices';

function Raises({ raise }: { raise: (m: ReturnType<typeof App.useApp>['message']) => void }) {
  const { message } = App.useApp();
  useEffect(() => raise(message), [message, raise]);
  return null;
}

describe('the record of the messages shown', () => {
  it('takes each message of the kit as it appears, with its kind and its text as shown', async () => {
    const shown = recordShownNotices(document.body);
    render(
      <Providers>
        <Raises
          raise={(m) => {
            m.success('项目删除成功');
            m.error('删除项目失败:   未打开项目');
          }}
        />
      </Providers>,
    );
    await waitFor(() =>
      expect(shown.map(({ kind, text }) => ({ kind, text }))).toEqual([
        { kind: 'success', text: '项目删除成功' },
        { kind: 'error', text: '删除项目失败: 未打开项目' },
      ]),
    );
  });

  it('takes a message whose text arrives after its frame, once', async () => {
    const shown = recordShownNotices(document.body);
    const frame = document.createElement('div');
    frame.className = 'ant-message-notice';
    document.body.append(frame);
    await Promise.resolve();
    frame.append(document.createTextNode('成功导入 2 个文档'));
    frame.append(document.createElement('span'));
    await Promise.resolve();
    expect(shown.map((n) => n.text)).toEqual(['成功导入 2 个文档']);
    frame.remove();
  });
});
