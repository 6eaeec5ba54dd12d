import { FileTextOutlined, FilterOutlined, PictureOutlined, QuestionCircleOutlined } from '@ant-design/icons';
import { Button, Divider, Drawer, Slider, Switch, Tooltip } from 'antd';
import type { ReactNode } from 'react';
import { useCheckConfigStore } from '../../stores/checkConfigStore';
import './ConfigDrawer.css';

interface Props {
  open: boolean;
  onClose: () => void;
}

function Group({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className="config-group">
      <div className="config-group-head">
        <span className="config-group-icon">{icon}</span>
        {title}
      </div>
      {children}
    </section>
  );
}

function Row({ label, help, children }: { label: string; help?: string; children: ReactNode }) {
  return (
    <div className="config-row">
      <span className="config-label">
        {label}
        {help && (
          <Tooltip title={help}>
            <QuestionCircleOutlined className="config-help" />
          </Tooltip>
        )}
      </span>
      <span className="config-control">{children}</span>
    </div>
  );
}

function SliderValue(props: { min: number; max: number; value: number; onChange: (v: number) => void; suffix?: string; label: string }) {
  return (
    <>
      <span className="config-slider">
        <Slider min={props.min} max={props.max} step={1} value={props.value} onChange={props.onChange} aria-label={props.label} />
      </span>
      <span className="config-value">
        {props.value}
        {props.suffix}
      </span>
    </>
  );
}

// Fractions are edited as whole percents.
const toPercent = (f: number) => Math.round(f * 100);
const fromPercent = (v: number) => v / 100;

/** The check settings. Every change takes effect at once, so all ways of closing only close. */
export default function ConfigDrawer({ open, onClose }: Props) {
  const s = useCheckConfigStore();
  return (
    <Drawer
      title="查重配置"
      placement="right"
      width={400}
      open={open}
      onClose={onClose}
      rootClassName="config-drawer"
      styles={{ body: { padding: '20px 24px' } }}
      footer={
        <div className="config-footer">
          <Button onClick={onClose}>取消</Button>
          <Button type="primary" onClick={onClose}>
            应用配置
          </Button>
        </div>
      }
    >
      <Group icon={<FileTextOutlined />} title="文本查重">
        <Row label="段落雷同判定线" help="两段文字内容相似到这个百分比，就会被判定为雷同段落。百分比越高，判定越宽松。">
          <SliderValue label="段落雷同判定线" min={0} max={100} value={s.paragraphThreshold} onChange={s.setParagraphThreshold} suffix="%" />
        </Row>
        <Row label="最少雷同字数" help="两段文字至少连续相同多少个字，才会被认定为雷同。字数越小，越容易查出细微雷同。">
          <SliderValue label="最少雷同字数" min={1} max={50} value={s.wordThreshold} onChange={s.setWordThreshold} />
        </Row>
      </Group>
      <Divider />
      <Group icon={<PictureOutlined />} title="图片查重">
        <Row label="启用图片查重">
          <Switch size="small" checked={s.enableImageCheck} onChange={s.setEnableImageCheck} aria-label="启用图片查重" />
        </Row>
        <Row label="图片相似判定线" help="两张图片相似到这个百分比，就会被判定为雷同图片。百分比越高，判定越宽松。">
          <SliderValue
            label="图片相似判定线"
            min={0}
            max={100}
            value={toPercent(s.imageSimilarityThreshold)}
            onChange={(v) => s.setImageSimilarityThreshold(fromPercent(v))}
            suffix="%"
          />
        </Row>
        <Row
          label="严格二次核对"
          help="开启后，系统会用另一种更严格的方法，把判定为雷同的图片再检查一遍，减少“误报”（把不相同的图片当成相同的）。"
        >
          <Switch size="small" checked={s.imageUseProjectionConfirm} onChange={s.setImageUseProjectionConfirm} aria-label="严格二次核对" />
        </Row>
        <Row label="二次核对范围" help="相似度达到这个百分比的图片，才会进入二次核对的候选名单。仅开启“严格二次核对”后生效。">
          <SliderValue
            label="二次核对范围"
            min={0}
            max={100}
            value={toPercent(s.imageProjectionCandidate)}
            onChange={(v) => s.setImageProjectionCandidate(fromPercent(v))}
            suffix="%"
          />
        </Row>
        <Row label="二次核对判定线" help="进入候选名单的图片，相似度达到这个百分比，才最终被认定为重复。仅开启“严格二次核对”后生效。">
          <SliderValue
            label="二次核对判定线"
            min={0}
            max={100}
            value={toPercent(s.imageProjectionThreshold)}
            onChange={(v) => s.setImageProjectionThreshold(fromPercent(v))}
            suffix="%"
          />
        </Row>
      </Group>
      <Divider />
      <Group icon={<FilterOutlined />} title="招标文件过滤">
        <Row
          label="忽略招标文件内容"
          help="开启后，系统会把招标文件里出现的内容当作“公共底稿”忽略，避免把投标文件与招标文件之间正常的雷同误判为围串标。"
        >
          <Switch size="small" checked={s.enableBiddingFilter} onChange={s.setEnableBiddingFilter} aria-label="忽略招标文件内容" />
        </Row>
        <Row label="公共内容忽略程度" help="某段内容在招标文件中出现的比例达到这个百分比，就把它当作公共内容忽略掉。比例越高，忽略得越少。">
          <SliderValue
            label="公共内容忽略程度"
            min={0}
            max={100}
            value={toPercent(s.biddingCoverageThreshold)}
            onChange={(v) => s.setBiddingCoverageThreshold(fromPercent(v))}
            suffix="%"
          />
        </Row>
      </Group>
    </Drawer>
  );
}
